/*
 * Scans C++ source as text for places that open files, or open them for writing, after blanking
 * comments so commented-out code does not count. Each hit carries its line number and a one-line
 * excerpt. The Below functions run one scanner over every .cpp and .h under a root, keyed by
 * relative path. ExpectMatchesAllowList then compares each file's hit count with an allow list: it
 * fails for a file with no row, a count that differs, or a row whose file no longer has any hits.
 */
#include "WriteOpens.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <regex>
#include <sstream>

namespace keldrin::test {

// The result has the same length and keeps every newline, so offsets and line numbers found in it
// match the source. Comments become spaces; string contents stay except escapes, so "a\"b" becomes
// "a  b" and the inner quote does not end the string; character literal contents are blanked, so
// 'x' becomes ' '.
std::string BlankComments(const std::string& s) {
    std::string out = s;
    enum { kCode, kLine, kBlock, kString, kChar } state = kCode;
    for (size_t i = 0; i < s.size(); ++i) {
        const char c = s[i];
        const char next = i + 1 < s.size() ? s[i + 1] : '\0';
        switch (state) {
            case kCode:
                if (c == '/' && next == '/') {
                    state = kLine;
                    out[i] = ' ';
                } else if (c == '/' && next == '*') {
                    state = kBlock;
                    out[i] = ' ';
                } else if (c == '"') {
                    state = kString;
                } else if (c == '\'' &&
                           !(i > 0 && std::isxdigit(static_cast<unsigned char>(s[i - 1])))) {
                    // A quote after a hex digit, as in 1'000, is treated as a digit separator.
                    state = kChar;  // a digit separator (1'000) is no literal
                }
                break;
            case kLine:
                if (c == '\n')
                    state = kCode;
                else
                    out[i] = ' ';
                break;
            case kBlock:
                if (c == '*' && next == '/') {
                    out[i] = out[i + 1] = ' ';
                    ++i;
                    state = kCode;
                } else if (c != '\n') {
                    out[i] = ' ';
                }
                break;
            case kString:
            case kChar:
                if (c == '\\') {
                    out[i] = ' ';
                    if (i + 1 < s.size() && s[i + 1] != '\n') out[++i] = ' ';
                } else if (c == (state == kString ? '"' : '\'')) {
                    state = kCode;
                } else if (state == kChar && c != '\n') {
                    out[i] = ' ';
                }
                break;
        }
    }
    return out;
}

namespace {

int LineOf(const std::string& text, size_t at) {
    return 1 + int(std::count(text.begin(), text.begin() + at, '\n'));
}

// The argument list of the call whose "(" is at open, to its matching ")".
std::string CallArguments(const std::string& text, size_t open) {
    int depth = 0;
    for (size_t i = open; i < text.size(); ++i) {
        if (text[i] == '(') ++depth;
        if (text[i] == ')' && --depth == 0) return text.substr(open, i - open + 1);
    }
    return text.substr(open);
}

// Collapses each run of spaces, tabs and newlines into one space and drops leading blanks, so "  a
// \n\t b" becomes "a b".
std::string OneLine(std::string text) {
    std::string out;
    bool space = false;
    for (char c : text) {
        const bool blank = c == '\n' || c == ' ' || c == '\t';
        if (blank && !space && !out.empty()) out += ' ';
        if (!blank) out += c;
        space = blank;
    }
    return out;
}

}  // namespace

// Hits from all passes are gathered and sorted by line at the end.
std::vector<WriteOpen> FindWriteOpens(const std::string& source) {
    const std::string text = BlankComments(source);
    std::vector<WriteOpen> found;
    auto add = [&](size_t at, const std::string& call) {
        found.push_back({LineOf(text, at), OneLine(call)});
    };
    // POSIX opens: every statement that names a writing flag, whether in the open call itself
    // or in the flags it is handed.
    static const std::regex writeFlag(R"(\b(O_WRONLY|O_RDWR|O_CREAT|O_TRUNC|O_APPEND)\b)");
    // Splits the text at ';', '{' and '}' and checks each chunk, so "flags |= O_CREAT;" is a hit
    // even with no open in it. A statement naming several flags gives one hit at the first. The
    // loop runs to i == size so the chunk after the last separator is checked too.
    size_t start = 0;
    for (size_t i = 0; i <= text.size(); ++i) {
        if (i < text.size() && text[i] != ';' && text[i] != '{' && text[i] != '}') continue;
        const std::string statement = text.substr(start, i - start);
        std::smatch flag;
        if (std::regex_search(statement, flag, writeFlag)) {
            const size_t first = statement.find_first_not_of(" \t\n");
            add(start + size_t(flag.position()), statement.substr(first));
        }
        start = i + 1;
    }
    // The character before "creat" must not be '.', '>' or a word character, so member calls like
    // f.creat( and longer names ending in creat are skipped.
    static const std::regex creatCall(R"((^|[^.>\w])(creat)\s*\()");
    for (auto it = std::sregex_iterator(text.begin(), text.end(), creatCall);
         it != std::sregex_iterator(); ++it) {
        add(size_t(it->position(2)), "creat");
    }
    static const std::regex fopenCall(R"(\b(fopen|fdopen|freopen)\s*\()");
    // Matches only a string literal as the last argument whose letters include w, a or +: "rb" is
    // not a hit, "r+b" and "ab" are. A mode held in a variable is not matched.
    static const std::regex writeMode(R"(,\s*"[rwab+xe]*[wa+][rwab+xe]*"\s*\))");
    for (auto it = std::sregex_iterator(text.begin(), text.end(), fopenCall);
         it != std::sregex_iterator(); ++it) {
        // The match ends at the call's "(", so position plus length minus one is its offset.
        const std::string args = CallArguments(text, size_t(it->position() + it->length() - 1));
        if (std::regex_search(args, writeMode)) add(size_t(it->position()), (*it)[1].str() + args);
    }
    // Any mention counts, a type in a declaration as much as a call, and the rest of that line is
    // kept as the excerpt.
    static const std::regex other(
        R"(\b(std::ofstream|std::fstream|ofstream|QIODevice::WriteOnly|QIODevice::ReadWrite|QIODevice::Append|QTemporaryFile|mkstemps?|mkostemps?|OpenForWriting)\b)");
    for (auto it = std::sregex_iterator(text.begin(), text.end(), other);
         it != std::sregex_iterator(); ++it) {
        const size_t at = size_t(it->position());
        const size_t end = text.find('\n', at);
        add(at, text.substr(at, end == std::string::npos ? std::string::npos : end - at));
    }
    std::sort(found.begin(), found.end(),
              [](const WriteOpen& a, const WriteOpen& b) { return a.line < b.line; });
    return found;
}

// Finds every open, reading or writing, for the full inventory. Unlike FindWriteOpens, it does not
// sort; hits come in text order.
std::vector<WriteOpen> FindOpens(const std::string& source) {
    std::string text = BlankComments(source);
    // Preprocessor lines name headers (<fstream>, <QFile>), not opens.
    for (size_t at = 0; at < text.size();) {
        // The min turns a missing final newline into the end of the text, so the last line is
        // handled and at then moves past the end.
        const size_t end = std::min(text.find('\n', at), text.size());
        const size_t first = text.find_first_not_of(" \t", at);
        if (first < end && text[first] == '#')
            std::fill(text.begin() + at, text.begin() + end, ' ');
        at = end + 1;
    }
    std::vector<WriteOpen> found;
    // The first branch rejects '.', '>', a word character or ':' before the name, so Foo::open(
    // and f.open( are skipped while std::fopen( and ::open( match. The QFile branch matches
    // declarations such as "QFile f(" or "QFile f;".
    static const std::regex opener(
        R"((^|[^.>\w:])((std)?::)?(open|open64|openat|openat64|creat|creat64|fopen|fopen64|freopen|freopen64)\s*\()"
        R"(|\b(std::)?(ifstream|ofstream|fstream)\b)"
        R"(|\b(QFile|QSaveFile|QTemporaryFile)\s+\w+\s*[({;])"
        R"(|\b(mkstemps?|mkostemps?|copy_file|blkid_new_probe_from_filename)\s*\()");
    for (auto it = std::sregex_iterator(text.begin(), text.end(), opener);
         it != std::sregex_iterator(); ++it) {
        // A match can begin with the character before the name, so the start is moved to the first
        // name character before the line and excerpt are taken.
        size_t at = size_t(it->position());
        while (at < text.size() && !(std::isalnum(static_cast<unsigned char>(text[at])) ||
                                     text[at] == ':' || text[at] == '_')) {
            ++at;
        }
        const size_t end = text.find('\n', at);
        found.push_back(
            {LineOf(text, at),
             OneLine(text.substr(at, end == std::string::npos ? std::string::npos : end - at))});
    }
    return found;
}

namespace {

// Every .cpp and .h below root, by path relative to root, with what find found in it.
std::map<std::string, std::vector<WriteOpen>> FindBelow(
    const std::filesystem::path& root, std::vector<WriteOpen> (*find)(const std::string&)) {
    std::map<std::string, std::vector<WriteOpen>> result;
    for (const auto& item : std::filesystem::recursive_directory_iterator(root)) {
        const std::string ext = item.path().extension().string();
        if (!item.is_regular_file() || (ext != ".cpp" && ext != ".h")) continue;
        std::ifstream in(item.path(), std::ios::binary);
        const std::string source((std::istreambuf_iterator<char>(in)),
                                 std::istreambuf_iterator<char>());
        std::vector<WriteOpen> opens = find(source);
        if (!opens.empty()) {
            result[item.path().lexically_relative(root).generic_string()] = std::move(opens);
        }
    }
    return result;
}

}  // namespace

std::map<std::string, std::vector<WriteOpen>> FindOpensBelow(const std::filesystem::path& root) {
    return FindBelow(root, &FindOpens);
}

std::map<std::string, std::vector<WriteOpen>> FindWriteOpensBelow(
    const std::filesystem::path& root) {
    return FindBelow(root, &FindWriteOpens);
}

// KELDRIN_SOURCE_DIR/src, or ./src when the variable is unset.
std::filesystem::path SourceRoot() {
    const char* dir = std::getenv("KELDRIN_SOURCE_DIR");
    return std::filesystem::path(dir ? dir : ".") / "src";
}

// If two rows name the same file, the later count wins. A row with a count of 0 always fails:
// either the file has hits and the count differs, or it has none and is reported as gone.
void ExpectMatchesAllowList(const std::map<std::string, std::vector<WriteOpen>>& found,
                            std::span<const AllowedOpens> allowed, const AllowListTexts& texts) {
    std::map<std::string, size_t> counts;
    for (const AllowedOpens& row : allowed) counts[row.file] = row.opens;

    for (const auto& [file, opens] : found) {
        std::string where;
        for (const WriteOpen& open : opens) {
            where += "\n  " + file + ":" + std::to_string(open.line) + ": " + open.text;
        }
        const auto row = counts.find(file);
        if (row == counts.end()) {
            ADD_FAILURE() << texts.unlisted << where;
        } else {
            EXPECT_EQ(opens.size(), row->second)
                << "the " << texts.counted << " of " << file << " changed:" << where;
        }
    }
    // Every row must still match a file with hits, so a stale row fails until it is removed.
    for (const AllowedOpens& row : allowed) {
        EXPECT_TRUE(found.count(row.file)) << row.file << " " << texts.gone << ": drop its row";
    }
}

}  // namespace keldrin::test
