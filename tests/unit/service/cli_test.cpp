/*
 * Checks how parse_command_line turns an argument vector and an optional environment value into
 * either options or an early exit. A result that is not ok() covers both errors and the successful
 * help and version requests: it carries an exit status and separate out and err texts. The tables
 * fix where the bind path comes from, the exact error wording and the program name shown in the
 * usage line.
 */
#include "service/cli.hpp"

#include <gtest/gtest.h>

namespace zarn::service {
namespace {

// Starts with a newline, so a blank line separates it from the reason. The name matches the first
// argument of the rows below and would differ for another one.
const std::string usage_tail =
    "\nUsage: zarn_indexer_ui [OPTIONS]\n\nFor more information, try '--help'.\n";

// A value given with --bind wins over the environment, even when empty: "--bind=" fails although
// the environment holds /env.sock. A following "--help" is not taken as the value, so that row is
// an error and not a help request, whereas "--bind=-dash.sock" is accepted. After "--" even
// "--bind" is a plain argument, and those are refused.
TEST(CommandLine, OutcomesOfArgumentVectors) {
    struct Case {
        std::vector<std::string> args;
        // Unset and empty differ: without --bind, nullopt leaves bind unset, while "" is an error,
        // as if --bind had no value.
        std::optional<std::string> env;
        int status;  // -1: parsed
        std::optional<std::string> bind;
        std::string reason;
    } cases[] = {
        {{"zarn_indexer_ui"}, std::nullopt, -1, std::nullopt, ""},
        {{"zarn_indexer_ui", "--bind", "/run/ui.sock"}, "/other.sock", -1, "/run/ui.sock", ""},
        {{"zarn_indexer_ui", "--bind=ui.sock"}, std::nullopt, -1, "ui.sock", ""},
        {{"zarn_indexer_ui"}, "/env.sock", -1, "/env.sock", ""},
        {{"zarn_indexer_ui", "--bind", "/a\xff\xfe.sock"}, std::nullopt, -1, "/a\xff\xfe.sock", ""},
        {{"zarn_indexer_ui", "--bind=-dash.sock"}, std::nullopt, -1, "-dash.sock", ""},
        {{"zarn_indexer_ui"},
         "",
         2,
         std::nullopt,
         "a value is required for '--bind <BIND>' but none was supplied"},
        {{"zarn_indexer_ui", "--bind"},
         std::nullopt,
         2,
         std::nullopt,
         "a value is required for '--bind <BIND>' but none was supplied"},
        {{"zarn_indexer_ui", "--bind="},
         "/env.sock",
         2,
         std::nullopt,
         "a value is required for '--bind <BIND>' but none was supplied"},
        {{"zarn_indexer_ui", "--bind", "--help"},
         std::nullopt,
         2,
         std::nullopt,
         "a value is required for '--bind <BIND>' but none was supplied"},
        {{"zarn_indexer_ui", "--bind", "a", "--bind", "b"},
         std::nullopt,
         2,
         std::nullopt,
         "the argument '--bind <BIND>' cannot be used multiple times"},
        {{"zarn_indexer_ui", "8080"},
         std::nullopt,
         2,
         std::nullopt,
         "unexpected argument '8080' found"},
        {{"zarn_indexer_ui", "--bnd", "x"},
         std::nullopt,
         2,
         std::nullopt,
         "unexpected argument '--bnd' found"},
        {{"zarn_indexer_ui", "-x"},
         std::nullopt,
         2,
         std::nullopt,
         "unexpected argument '-x' found"},
        {{"zarn_indexer_ui", "--", "--bind"},
         std::nullopt,
         2,
         std::nullopt,
         "unexpected argument '--bind' found"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(::testing::PrintToString(c.args));
        auto result = parse_command_line(c.args, c.env);
        if (c.status < 0) {
            ASSERT_TRUE(result.ok()) << result.error().err;
            EXPECT_EQ(result.value().bind, c.bind);
        } else {
            ASSERT_FALSE(result.ok());
            EXPECT_EQ(result.error().status, c.status);
            EXPECT_EQ(result.error().out, "");
            EXPECT_EQ(result.error().err, "error: " + c.reason + "\n" + usage_tail);
        }
    }
}

TEST(CommandLine, HelpShowsTheVariablesCurrentValue) {
    auto result = parse_command_line({"/usr/bin/zarn_indexer_ui", "--help"}, "/x.sock");
    ASSERT_FALSE(result.ok());
    // Help ends the run without being a failure: status 0, with the text in out and err empty.
    EXPECT_EQ(result.error().status, 0);
    EXPECT_EQ(result.error().err, "");
    EXPECT_EQ(
        result.error().out,
        "Zarn Indexer admin UI and RPC proxy\n"
        "\n"
        "Usage: zarn_indexer_ui [OPTIONS]\n"
        "\n"
        "Options:\n"
        "      --bind <BIND>  Override the Unix socket path [env: ZARN_INDEXER_UI_BIND=/x.sock]\n"
        "  -h, --help         Print help\n"
        "  -V, --version      Print version\n");
}

// The last path component is used; "/bin/bad\xff" is not valid UTF-8 and falls back to
// zarn_indexer_ui.
TEST(CommandLine, ProgramNameComesFromTheFirstArgument) {
    struct Case {
        std::string arg0;
        std::string name;
    } cases[] = {
        {"/opt/bin/ui-link", "ui-link"},
        {"relative/ui", "ui"},
        {"plain", "plain"},
        {"/bin/bad\xff", "zarn_indexer_ui"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.arg0);
        auto help = parse_command_line({c.arg0, "-h"}, std::nullopt);
        EXPECT_NE(help.error().out.find("Usage: " + c.name + " [OPTIONS]\n"), std::string::npos);
        auto version = parse_command_line({c.arg0, "-V"}, std::nullopt);
        // Unlike the usage line, the version line keeps a fixed name, so /opt/bin/ui-link prints
        // zarn_indexer_ui here too.
        EXPECT_EQ(version.error().out, "zarn_indexer_ui 0.1.3\n");
        auto bad = parse_command_line({c.arg0, "extra"}, std::nullopt);
        EXPECT_NE(bad.error().err.find("Usage: " + c.name + " [OPTIONS]\n"), std::string::npos);
    }
}

TEST(CommandLine, HelpAndVersionEndParsingAtOnce) {
    for (const char* flag : {"-h", "--help", "-V", "--version"}) {
        SCOPED_TRACE(flag);
        // The stray argument and the empty environment value would each give status 2 on their
        // own, so status 0 shows that neither stops the flag from taking effect.
        auto result = parse_command_line({"zarn_indexer_ui", flag, "unexpected"}, "");
        ASSERT_FALSE(result.ok());
        EXPECT_EQ(result.error().status, 0);
    }
}

}  // namespace
}  // namespace zarn::service
