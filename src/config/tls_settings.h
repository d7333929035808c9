#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace halvik {

// What is wrong with the stored FTPS settings, naming the key, for the operator; nothing when
// they are usable. ImplicitTLSPort is empty or a number from 1 to 65535 (checked first);
// TLSCertificate and TLSKey are both empty or both name a file. Whether the files load is learnt
// at each start, which reads them. The server's start and the setup dialog judge by this one
// rule, so the dialog saves nothing the start would refuse for these reasons.
std::optional<std::string> TlsSettingsError(std::string_view certificate, std::string_view key,
                                            std::string_view implicit_port);

}  // namespace halvik
