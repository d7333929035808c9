/*
 * Runs the password tool as a separate process through the shell and checks its exit status,
 * standard output and standard error. A test that needs a config.ini writes it first, then Run
 * starts the tool with the test's folder as HALVIK_HOME. The expected output comes from Stored,
 * which enciphers the same password in this process, so the tool and TPasswordCipher must agree on
 * both key and format.
 */
#include "config/password_cipher.h"

#include "platform/temp_folder.h"

#include <gtest/gtest.h>

#include <sys/wait.h>
#include <cstdlib>
#include <string>

namespace halvik {
namespace {

using testing::ReadFileText;
using testing::WriteFileText;

// Runs the tool with a program folder and standard input of our making.
class PasswdToolTest : public ::testing::Test {
protected:
    struct Result {
        int status;
        std::string out;
        std::string err;
    };

    // The arguments go to the shell unquoted, so the default empty string passes none at all. The
    // paths stand in single quotes, so the folder's path must not contain one.
    Result Run(const std::string& input, const std::string& arguments = "") const {
        WriteFileText(folder_.File("stdin"), input);
        const std::string command = "HALVIK_HOME='" + folder_.Path().string() + "' '" +
                                    HALVIK_PASSWD_PATH + "' " + arguments + " <'" +
                                    folder_.File("stdin") + "' >'" + folder_.File("stdout") +
                                    "' 2>'" + folder_.File("stderr") + "'";
        const int status = std::system(command.c_str());
        // WEXITSTATUS has a meaning only after a normal exit; otherwise -1 is returned, which
        // matches none of the expected statuses 0, 1 and 2.
        return {WIFEXITED(status) ? WEXITSTATUS(status) : -1, ReadFileText(folder_.File("stdout")),
                ReadFileText(folder_.File("stderr"))};
    }

    static std::string Stored(const std::string& key, const std::string& password) {
        TPasswordCipher cipher;
        cipher.InitKey(key);
        return cipher.EncipherString(password);
    }

    testing::TempFolder folder_;
};

TEST_F(PasswdToolTest, PrintsOneStoredTextPerLineUnderTheConfiguredKey) {
    WriteFileText(folder_.File("config.ini"), "[Setup]\nCipherKey=site key\n");
    // Four input lines give four output lines: the carriage return of "second" is not enciphered,
    // the empty line stays an empty line, and the last one counts although no line end follows it.
    const Result result = Run("first pw\nsecond\r\n\nlast without line end");
    EXPECT_EQ(result.status, 0);
    EXPECT_EQ(result.out, Stored("site key", "first pw") + "\n" + Stored("site key", "second") +
                              "\n\n" + Stored("site key", "last without line end") + "\n");
    for (const char* password : {"first pw", "second", "last without"}) {
        EXPECT_EQ(result.out.find(password), std::string::npos);
        EXPECT_EQ(result.err.find(password), std::string::npos);
    }
}

TEST_F(PasswdToolTest, UsesTheBuiltInKeyWithoutConfigIni) {
    const Result result = Run("pw\n");
    EXPECT_EQ(result.status, 0);
    EXPECT_EQ(result.out, Stored("w7qpl4tz0m", "pw") + "\n");
    EXPECT_EQ(result.err, "");
}

TEST_F(PasswdToolTest, NotesWhenEncryptionIsOff) {
    WriteFileText(folder_.File("config.ini"), "[Setup]\nEncryption=0\n");
    const Result result = Run("pw\n");
    EXPECT_EQ(result.status, 0);
    EXPECT_EQ(result.out, Stored("w7qpl4tz0m", "pw") + "\n");
    // The note goes to standard error, so standard output still holds just the stored text and can
    // be redirected.
    EXPECT_NE(result.err.find("plain text"), std::string::npos);
}

TEST_F(PasswdToolTest, RefusesAnArgumentInsteadOfTakingItAsAPassword) {
    const Result result = Run("", "hunter2");
    EXPECT_EQ(result.status, 2);
    EXPECT_EQ(result.out, "");
    // An argument may be a real password typed by mistake, so the error message must not repeat
    // it.
    EXPECT_EQ(result.err.find("hunter2"), std::string::npos);
}

TEST_F(PasswdToolTest, UnreadableConfigIsAnErrorNotTheBuiltInKey) {
    // A directory of that name makes config.ini exist without being readable as a file, which must
    // end with status 1; a missing file is no error.
    std::filesystem::create_directory(folder_.Path() / "config.ini");
    const Result result = Run("pw\n");
    EXPECT_EQ(result.status, 1);
    EXPECT_EQ(result.out, "");
}

TEST_F(PasswdToolTest, HelpExplainsStandardInputAndTheKey) {
    const Result result = Run("", "--help");
    EXPECT_EQ(result.status, 0);
    EXPECT_NE(result.out.find("standard input"), std::string::npos);
    EXPECT_NE(result.out.find("CipherKey"), std::string::npos);
}

}  // namespace
}  // namespace halvik
