// How long one log-in's read of an account takes: open and parse users.ini once, then read every
// key of one account, as the log-in check and the rights checks do at each event. Run with a file
// of 10 and of 10,000 accounts (and two more sizes to show the time grows with the file size).
//
//   build/bin/ini_read_bench [repetitions-for-10-accounts]
#include "config/ini_keys.h"
#include "config/numbered_list.h"
#include "config/password_cipher.h"
#include "platform/ini_file.h"

#include <unistd.h>
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;
using halvik::TIniFile;
namespace users = halvik::users_ini;

// An account as the user setup dialog writes it, with an enciphered password.
void WriteAccount(std::ofstream& out, const std::string& name, const std::string& password) {
    out << "[" << name << "]\n"
        << "Password=" << password << "\n"
        << "MaxUserIP=2\nUserDisable=0\nVirtualDir=1\nTime-Out=10\n"
        << "HomePath=C:\\FTP\\" << name << "\\\n"
        << "Access0=C:\\FTP\\" << name << "\\|DU_EMR__S__\n"
        << "Access1=C:\\FTP\\pub\\|D_______S__\n"
        << "Access2=C:\\FTP\\pub\\incoming\\|DU______S__\n"
        << "Link0=C:\\Music\\|music|D________V_\n";
}

std::string MakeUsersIni(const std::filesystem::path& folder, int accounts) {
    halvik::TPasswordCipher cipher;
    cipher.InitKey(halvik::TPasswordCipher::kDefaultKey);
    const std::string path = (folder / ("users-" + std::to_string(accounts) + ".ini")).string();
    std::ofstream out(path, std::ios::binary);
    for (int i = 0; i < accounts; ++i) {
        WriteAccount(out, "user" + std::to_string(i),
                     cipher.EncipherString("pw" + std::to_string(i)));
    }
    return path;
}

// One event: every key of the account, through one parse of the file.
std::size_t ReadAccount(const std::string& path, const std::string& account) {
    const TIniFile ini(path);
    std::size_t seen = 0;
    seen += Read(ini, account, users::kUserDisable) ? 1 : 0;
    seen += static_cast<std::size_t>(Read(ini, account, users::kMaxUserIpAtLogin) + 1);
    seen += static_cast<std::size_t>(Read(ini, account, users::kMaxUserIp));
    seen += Read(ini, account, users::kPassword).size();
    seen += Read(ini, account, users::kHomePath).size();
    seen += static_cast<std::size_t>(Read(ini, account, users::kTimeOut));
    seen += Read(ini, account, users::kVirtualDir) ? 1 : 0;
    seen += halvik::ReadNumberedList(ini, account, "access").size();
    seen += halvik::ReadNumberedList(ini, account, users::kLinkPrefix).size();
    seen += static_cast<std::size_t>(Read(ini, account, users::kRatioAtLogin));
    seen += static_cast<std::size_t>(Read(ini, account, users::kCredit));
    seen += static_cast<std::size_t>(Read(ini, account, users::kUp));
    seen += static_cast<std::size_t>(Read(ini, account, users::kDown));
    seen += static_cast<std::size_t>(Read(ini, account, users::kTypeRatio));
    return seen;
}

void Measure(const std::filesystem::path& folder, int accounts, int repetitions) {
    const std::string path = MakeUsersIni(folder, accounts);
    // The last account: its section is found after every other one.
    const std::string account = "USER" + std::to_string(accounts - 1);
    const TIniFile check(path);
    if (Read(check, account, users::kHomePath).empty() ||
        halvik::ReadNumberedList(check, account, users::kAccessPrefix).size() != 3) {
        std::fprintf(stderr, "account %s not read back from %s\n", account.c_str(), path.c_str());
        std::exit(1);
    }
    std::size_t sink = 0;
    for (int i = 0; i < std::max(3, repetitions / 20); ++i) {
        sink += ReadAccount(path, account);
    }
    std::vector<double> micros;
    micros.reserve(static_cast<std::size_t>(repetitions));
    for (int i = 0; i < repetitions; ++i) {
        const auto start = Clock::now();
        sink += ReadAccount(path, account);
        micros.push_back(std::chrono::duration<double, std::micro>(Clock::now() - start).count());
    }
    std::sort(micros.begin(), micros.end());
    double total = 0;
    for (const double m : micros) {
        total += m;
    }
    const auto size = std::filesystem::file_size(path);
    const double median = micros[micros.size() / 2];
    std::printf(
        "%7d accounts  %9.1f KiB  %6d reads  median %9.1f us  mean %9.1f us  "
        "min %9.1f us  p90 %9.1f us  %6.2f ns/byte  (%zu)\n",
        accounts, static_cast<double>(size) / 1024.0, repetitions, median,
        total / static_cast<double>(micros.size()), micros.front(), micros[micros.size() * 9 / 10],
        median * 1000.0 / static_cast<double>(size), sink % 10);
}

}  // namespace

int main(int argc, char** argv) {
    const int base = argc > 1 ? std::max(1, std::atoi(argv[1])) : 20000;
    std::string pattern = (std::filesystem::temp_directory_path() / "halvik-bench-XXXXXX").string();
    if (::mkdtemp(pattern.data()) == nullptr) {
        std::perror("mkdtemp");
        return 1;
    }
    const std::filesystem::path folder = pattern;
    std::printf(
        "One log-in's read of one account (open, parse, every key), the last account of "
        "the file:\n");
    for (const int accounts : {10, 1000, 10000, 100000}) {
        // Fewer repetitions for larger files keep each size to a similar total time.
        Measure(folder, accounts, std::max(20, base * 10 / accounts));
    }
    std::filesystem::remove_all(folder);
    return 0;
}
