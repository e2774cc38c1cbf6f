/*
 * Runs the keldrin binary that sits beside the test executable through the shell, with its own
 * data directory. It returns the exit status, standard output and standard error kept apart.
 */
#include "CliRunner.h"

#include <unistd.h>

#include <fstream>
#include <iterator>

namespace keldrin::test {

CliRunner::CliRunner() {
    binary_ = std::filesystem::read_symlink("/proc/self/exe").parent_path() / "keldrin";
}

CliResult CliRunner::Run(const std::string& args) const {
    auto errPath = work_ / ".stderr";
    // The subshell keeps standard error apart from the output that RunShell collects.
    CommandResult r =
        RunShell("(XDG_DATA_HOME=" + ShellQuote(data_.path()) + " " + ShellQuote(binary_) + " " +
                 args + " 2>" + ShellQuote(errPath) + " </dev/null)");
    CliResult result;
    result.status = r.status;
    result.out = r.output;
    // Standard error comes from the file the subshell redirected it to, and is read after the
    // command has finished.
    std::ifstream in(errPath);
    result.err.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    return result;
}

}  // namespace keldrin::test
