// The command line: which arguments ask for help or the version, the texts, and their output.

#include "commandLine.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <initializer_list>
#include <ostream>
#include <regex>
#include <string>
#include <vector>

namespace {

struct ArgumentsCase {
    std::vector<const char*> arguments; // after the program's name
    CommandLineRequest request;
    std::string mistake = {};
    bool ignoreProcessSerialNumber = false; // as where the system passes one (macOS)
};

void PrintTo(const ArgumentsCase& c, std::ostream* out) {
    *out << "sonorbit";
    for (const char* argument : c.arguments) {
        *out << " '" << argument << "'";
    }
    *out << (c.ignoreProcessSerialNumber ? " (macOS)" : "");
}

class Arguments : public testing::TestWithParam<ArgumentsCase> {};

TEST_P(Arguments, AreReadByTheUsualRules) {
    std::vector<const char*> argv{"sonorbit"};
    argv.insert(argv.end(), GetParam().arguments.begin(), GetParam().arguments.end());
    argv.push_back(nullptr);
    const CommandLine read = readCommandLine(static_cast<int>(argv.size()) - 1, argv.data(),
                                             GetParam().ignoreProcessSerialNumber);
    EXPECT_EQ(read.request, GetParam().request);
    EXPECT_EQ(read.mistake, GetParam().mistake);
}

using R = CommandLineRequest;
INSTANTIATE_TEST_SUITE_P(
    Cases, Arguments,
    testing::Values(
        ArgumentsCase{{}, R::run}, ArgumentsCase{{"--help"}, R::help},
        ArgumentsCase{{"-h"}, R::help}, ArgumentsCase{{"--version"}, R::version},
        // A group of short options: the first letter decides.
        ArgumentsCase{{"-hv"}, R::help},
        ArgumentsCase{{"-vh"}, R::mistake, "invalid option -- 'v'"},
        // Unknown options, options given a value, and arguments it does not take.
        ArgumentsCase{{"--verison"}, R::mistake, "unrecognized option '--verison'"},
        ArgumentsCase{{"--HELP"}, R::mistake, "unrecognized option '--HELP'"},
        ArgumentsCase{{"--vers"}, R::mistake, "unrecognized option '--vers'"},
        ArgumentsCase{{"-v"}, R::mistake, "invalid option -- 'v'"},
        ArgumentsCase{{"--help=yes"}, R::mistake, "option '--help' doesn't allow an argument"},
        ArgumentsCase{{"--version="}, R::mistake, "option '--version' doesn't allow an argument"},
        ArgumentsCase{{"song.wav"}, R::mistake, "unexpected argument 'song.wav'"},
        ArgumentsCase{{"-"}, R::mistake, "unexpected argument '-'"},
        ArgumentsCase{{""}, R::mistake, "unexpected argument ''"},
        // Left to right, the first option decides, whatever follows; an argument that is
        // no option counts only when none does.
        ArgumentsCase{{"--version", "--help"}, R::version},
        ArgumentsCase{{"-h", "--verison"}, R::help},
        ArgumentsCase{{"--verison", "-h"}, R::mistake, "unrecognized option '--verison'"},
        ArgumentsCase{{"song.wav", "--version"}, R::version},
        ArgumentsCase{{"a", "b"}, R::mistake, "unexpected argument 'a'"},
        // "--" ends the options: what follows is an argument, which it does not take.
        ArgumentsCase{{"--"}, R::run},
        ArgumentsCase{{"--", "--help"}, R::mistake, "unexpected argument '--help'"},
        ArgumentsCase{{"--version", "--"}, R::version},
        // The process serial number macOS may pass: ignored there, a mistake elsewhere.
        ArgumentsCase{{"-psn_0_12345"}, R::run, {}, true},
        ArgumentsCase{{"-psn_0_12345", "--version"}, R::version, {}, true},
        ArgumentsCase{
            {"--", "-psn_0_12345"}, R::mistake, "unexpected argument '-psn_0_12345'", true},
        ArgumentsCase{{"-psn_0_12345"}, R::mistake, "invalid option -- 'p'"}));

TEST(Texts, VersionIsTheProgramsNameAndADottedVersion) {
    EXPECT_TRUE(std::regex_match(versionText(), std::regex("Sonorbit [0-9]+\\.[0-9]+\\.[0-9]+\n")))
        << versionText();
}

TEST(Texts, UsageTellsTheOptionsKeysWherePicturesGoSoundAndManualPage) {
    const std::string usage = usageText();
    ASSERT_EQ(usage.rfind("Usage: sonorbit [--help | --version]\n", 0), 0u) << usage;
    ASSERT_EQ(usage.back(), '\n');
    for (const char* wanted :
         {"-h, --help", "--version", "  p ", "Esc", "data/", "screenshot_", "Pictures/Sonorbit",
          "PulseAudio", "PipeWire", "JACK", "ALSA", "man sonorbit"}) {
        EXPECT_NE(usage.find(wanted), std::string::npos) << "no \"" << wanted << "\" in\n" << usage;
    }
    // Short enough for a terminal: no line wider than 80 columns.
    size_t start = 0;
    for (size_t end; (end = usage.find('\n', start)) != std::string::npos; start = end + 1) {
        EXPECT_LE(end - start, 80u) << usage.substr(start, end - start);
    }
}

std::string contentOf(std::FILE* file) {
    std::rewind(file);
    std::string content;
    for (int c; (c = std::fgetc(file)) != EOF;) {
        content.push_back(static_cast<char>(c));
    }
    return content;
}

struct AnswerCase {
    CommandLineRequest request;
    std::string (*text)();
};

class Answer : public testing::TestWithParam<AnswerCase> {};

TEST_P(Answer, WritesItsTextWholeAndEndsInSuccess) {
    std::FILE* file = std::tmpfile();
    ASSERT_NE(file, nullptr);
    testing::internal::CaptureStderr();
    EXPECT_EQ(answerCommandLine({GetParam().request, {}}, file), 0);
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
    EXPECT_EQ(contentOf(file), GetParam().text());
    std::fclose(file);
}

// A text that cannot be written is a failure, said on standard error: a full disk shows
// only when the buffer is flushed, a stream open for reading at the first write.
TEST_P(Answer, ThatCannotBeWrittenFailsWithALine) {
    for (const char* mode : {"w", "r"}) {
        SCOPED_TRACE(mode);
        std::FILE* full = std::fopen("/dev/full", mode);
        ASSERT_NE(full, nullptr);
        testing::internal::CaptureStderr();
        EXPECT_EQ(answerCommandLine({GetParam().request, {}}, full), 1);
        const std::string said = testing::internal::GetCapturedStderr();
        EXPECT_TRUE(std::regex_match(said, std::regex("sonorbit: cannot write to standard "
                                                      "output: [^\n]+\n")))
            << said;
        std::fclose(full);
    }
}

INSTANTIATE_TEST_SUITE_P(Requests, Answer,
                         testing::Values(AnswerCase{CommandLineRequest::help, usageText},
                                         AnswerCase{CommandLineRequest::version, versionText}));

TEST(Mistake, IsSaidOnStandardErrorWithWhereToLookAndEndsWithStatus2) {
    std::FILE* file = std::tmpfile();
    ASSERT_NE(file, nullptr);
    testing::internal::CaptureStderr();
    EXPECT_EQ(answerCommandLine({CommandLineRequest::mistake, "unrecognized option '--x'"}, file),
              2);
    EXPECT_EQ(testing::internal::GetCapturedStderr(),
              "sonorbit: unrecognized option '--x'\n"
              "Try 'sonorbit --help' for more information.\n");
    EXPECT_EQ(contentOf(file), "");
    std::fclose(file);
}

} // namespace
