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
};

void PrintTo(const ArgumentsCase& c, std::ostream* out) {
    *out << "sonorbit";
    for (const char* argument : c.arguments) {
        *out << " '" << argument << "'";
    }
}

class Arguments : public testing::TestWithParam<ArgumentsCase> {};

TEST_P(Arguments, AskForWhatTheFirstKnownOptionSays) {
    std::vector<const char*> argv{"sonorbit"};
    argv.insert(argv.end(), GetParam().arguments.begin(), GetParam().arguments.end());
    argv.push_back(nullptr);
    EXPECT_EQ(commandLineRequest(static_cast<int>(argv.size()) - 1, argv.data()),
              GetParam().request);
}

using R = CommandLineRequest;
INSTANTIATE_TEST_SUITE_P(
    Cases, Arguments,
    testing::Values(ArgumentsCase{{}, R::run}, ArgumentsCase{{"--help"}, R::help},
                    ArgumentsCase{{"-h"}, R::help}, ArgumentsCase{{"--version"}, R::version},
                    // Anything else is ignored, as before there were options.
                    ArgumentsCase{{"--frobnicate"}, R::run}, ArgumentsCase{{"-v"}, R::run},
                    ArgumentsCase{{"help"}, R::run}, ArgumentsCase{{"--help=yes"}, R::run},
                    ArgumentsCase{{"-hv"}, R::run}, ArgumentsCase{{"--HELP"}, R::run},
                    ArgumentsCase{{""}, R::run},
                    // Ignored arguments before or after do not hide an option.
                    ArgumentsCase{{"file.wav", "--version"}, R::version},
                    ArgumentsCase{{"-h", "junk"}, R::help},
                    // The first option decides.
                    ArgumentsCase{{"--version", "--help"}, R::version},
                    ArgumentsCase{{"-h", "--version"}, R::help},
                    // "--" ends the options.
                    ArgumentsCase{{"--", "--help"}, R::run},
                    ArgumentsCase{{"--version", "--"}, R::version}));

TEST(Texts, VersionIsTheProgramsNameAndADottedVersion) {
    EXPECT_TRUE(std::regex_match(versionText(), std::regex("Sonorbit [0-9]+\\.[0-9]+\\.[0-9]+\n")))
        << versionText();
}

TEST(Texts, UsageTellsTheOptionsKeysPicturesSoundAndManualPage) {
    const std::string usage = usageText();
    ASSERT_EQ(usage.rfind("Usage: sonorbit [--help | --version]\n", 0), 0u) << usage;
    ASSERT_EQ(usage.back(), '\n');
    for (const char* wanted : {"-h, --help", "--version", "  p ", "Esc", "data/", "screenshot_",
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

TEST_P(Answer, WritesItsTextWhole) {
    std::FILE* file = std::tmpfile();
    ASSERT_NE(file, nullptr);
    testing::internal::CaptureStderr();
    EXPECT_TRUE(answerRequest(GetParam().request, file));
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
        EXPECT_FALSE(answerRequest(GetParam().request, full));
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

} // namespace
