#include "support/SkipLog.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <fcntl.h>
#include <unistd.h>

namespace sorvin::test {

namespace {

std::string oneLine(std::string text)
{
    for (char &c : text) {
        if (c == '\n' || c == '\t' || c == '\r')
            c = ' ';
    }
    while (!text.empty() && text.front() == ' ')
        text.erase(text.begin());
    return text;
}

std::string baseName(const char *path)
{
    const std::string whole = path ? path : "";
    const auto slash = whole.rfind('/');
    return slash == std::string::npos ? whole : whole.substr(slash + 1);
}

class SkipRecorder final : public ::testing::EmptyTestEventListener {
public:
    explicit SkipRecorder(std::string program) : m_program(std::move(program)) {}

    // gtest holds its lock while it reports a result: the test's name is taken when it starts.
    void OnTestStart(const ::testing::TestInfo &test) override
    {
        m_test = std::string(test.test_suite_name()) + "." + test.name();
    }
    void OnTestEnd(const ::testing::TestInfo &) override { m_test = "*"; }

    void OnTestPartResult(const ::testing::TestPartResult &result) override
    {
        if (result.skipped())
            recordSkip(m_program, m_test, result.message());
    }

private:
    std::string m_program;
    std::string m_test = "*";
};

}  // namespace

void recordSkips(const char *program)
{
    if (!std::getenv("SORVIN_SKIP_LOG"))
        return;
    ::testing::UnitTest::GetInstance()->listeners().Append(new SkipRecorder(baseName(program)));
}

void recordSkip(const std::string &program, const std::string &test, const std::string &reason)
{
    const char *path = std::getenv("SORVIN_SKIP_LOG");
    if (!path)
        return;
    const std::string why = oneLine(reason);
    const std::string line = baseName(program.c_str()) + "\t" + test + "\t" + (why.empty() ? "(no reason given)" : why) + "\n";
    // One write of one line with O_APPEND: the programs that ctest runs side by side never mix lines.
    const int fd = ::open(path, O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0644);
    if (fd < 0)
        return;
    [[maybe_unused]] const ssize_t written = ::write(fd, line.data(), line.size());
    ::close(fd);
}

}  // namespace sorvin::test
