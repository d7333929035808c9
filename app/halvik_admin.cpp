// halvik-admin, and halvik-passwd: the same program under the name it always had, which prints
// stored password texts.
#include <string_view>

#include "admin/admin_commands.h"
#include "admin/passwd_filter.h"

int main(int argc, char** argv) {
    std::string_view name = argc > 0 ? argv[0] : "";
    name.remove_prefix(std::min(name.size(), name.rfind('/') + 1));
    if (name == "halvik-passwd") {
        return halvik::admin::RunPasswdFilter("halvik-passwd", argc - 1, argv + 1);
    }
    return halvik::admin::RunAdmin(argc, argv);
}
