/*
 * Test helpers around the shell and the file system: running shell commands with captured output,
 * quoting arguments for them, reading and writing whole files, and generating repeatable
 * pseudo-random bytes.
 */
#include "Fixtures.h"

#include <gtest/gtest.h>

#include <array>
#include <cstdio>
#include <fstream>
#include <iterator>
#include <sys/wait.h>

namespace keldrin::test {

CommandResult RunShell(const std::string& commandLine) {
    CommandResult result;
    // Adds the sbin directories so tools installed only there are found, and merges standard error
    // into the captured output.
    std::string full = "PATH=\"$PATH:/sbin:/usr/sbin\"; " + commandLine + " 2>&1";
    FILE* pipe = popen(full.c_str(), "r");
    // If popen fails, the default CommandResult comes back unchanged.
    if (!pipe) return result;
    std::array<char, 4096> chunk;
    size_t n;
    while ((n = fread(chunk.data(), 1, chunk.size(), pipe)) > 0) result.output.append(chunk.data(), n);
    int status = pclose(pipe);
    // A command ended by a signal reports -1 rather than an exit code.
    result.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    return result;
}

bool RunOrFail(const std::string& commandLine) {
    CommandResult r = RunShell(commandLine);
    if (r.status != 0) {
        ADD_FAILURE() << "command failed (" << r.status << "): " << commandLine << "\n" << r.output;
        return false;
    }
    return true;
}

bool HaveTool(const std::string& program) {
    // Status 0 means the shell resolved the name, searching PATH with the sbin directories added.
    return RunShell("command -v " + ShellQuote(program) + " >/dev/null").status == 0;
}

std::string ShellQuote(const std::string& text) {
    std::string out = "'";
    for (char c : text) {
        // Closes the quote, adds an escaped quote and reopens it, so it's becomes 'it'\''s'.
        if (c == '\'') out += "'\\''";
        else out += c;
    }
    return out + "'";
}

std::vector<uint8_t> ReadWholeFile(const std::filesystem::path& path) {
    // One read, not a byte at a time: images of tens of MiB are read this way in the
    // unoptimised sanitizer build too.
    std::ifstream in(path, std::ios::binary | std::ios::ate);
    // tellg is also -1 when the file cannot be opened. The stream fallback then returns an empty
    // vector.
    const std::streamoff size = in.tellg();
    if (size < 0) {  // not seekable (a pipe, a character device): read it as a stream
        std::ifstream stream(path, std::ios::binary);
        return {std::istreambuf_iterator<char>(stream), std::istreambuf_iterator<char>()};
    }
    std::vector<uint8_t> bytes(size_t(size), 0);
    in.seekg(0);
    in.read(reinterpret_cast<char*>(bytes.data()), std::streamsize(bytes.size()));
    // If the file shrank after tellg, gcount trims the vector to the bytes actually read.
    bytes.resize(size_t(in.gcount()));
    return bytes;
}

void WriteWholeFile(const std::filesystem::path& path, const std::vector<uint8_t>& bytes) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(bytes.data()), std::streamsize(bytes.size()));
}

std::vector<uint8_t> PseudoRandomBytes(size_t count, uint32_t seed) {
    std::vector<uint8_t> out(count);
    // The +1 keeps seed 0 from giving state 0, where xorshift would stay at zero forever.
    uint64_t x = seed * 0x9E3779B97F4A7C15ull + 1;
    for (auto& b : out) {
        x ^= x << 13;
        x ^= x >> 7;
        x ^= x << 17;
        // Each step shifts by 13, 7 and 17, and the byte taken is bits 24 to 31 of the state.
        b = uint8_t(x >> 24);
    }
    return out;
}

}  // namespace keldrin::test
