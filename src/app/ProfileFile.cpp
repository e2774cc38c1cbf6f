/*
 * Reads and rewrites profile files. ReadLines turns a file into lines, dropping a byte-order mark
 * and treating CRLF, LF or a lone CR as a line end. Load builds the section list from those lines,
 * and FindSection, GetString and Contains search it without case, returning the first match.
 * WriteString does not use a loaded profile: it edits the raw lines of the file itself and writes
 * all of them back with the file's own line ending.
 */
#include "app/ProfileFile.h"

#include <QFile>
#include <QSaveFile>

namespace keldrin {
namespace {

QStringList ReadLines(const std::filesystem::path& path, bool* ok, bool* crlf = nullptr) {
    QFile file(QString::fromStdString(path.string()));
    *ok = file.open(QIODevice::ReadOnly);
    if (!*ok) return {};
    QByteArray bytes = file.readAll();
    if (bytes.startsWith("\xEF\xBB\xBF")) bytes.remove(0, 3);
    // CRLF is reported only when the file held at least one "\r\n". A file that cannot be read
    // leaves the caller's value unchanged.
    if (crlf) *crlf = bytes.contains("\r\n");
    QString text = QString::fromUtf8(bytes);
    text.replace("\r\n", "\n");
    text.replace('\r', '\n');
    QStringList lines = text.split('\n');
    // A final newline leaves one empty last item, which is dropped. For example, "a\nb\n" gives
    // ["a", "b"].
    if (!lines.isEmpty() && lines.last().isEmpty()) lines.removeLast();
    return lines;
}

// "[name]" (blanks allowed around it); the name, or a null string when the line is no header.
QString SectionHeader(const QString& line) {
    const QString t = line.trimmed();
    if (!t.startsWith('[')) return QString();
    const int close = t.indexOf(']');
    if (close < 0) return QString();
    // Text after ']' is ignored, so "[ Main ] x" names Main.
    return t.mid(1, close - 1).trimmed();
}

bool IsSkipped(const QString& trimmed) {
    return trimmed.isEmpty() || trimmed.startsWith(';');
}

// A value in double quotes keeps its blanks; the quotes go.
QString Unquoted(const QString& value) {
    if (value.size() >= 2 && value.startsWith('"') && value.endsWith('"'))
        return value.mid(1, value.size() - 2);
    return value;
}

}  // namespace

bool CProfileFile::Load(const std::filesystem::path& path) {
    sections_.clear();
    bool ok = false;
    const QStringList lines = ReadLines(path, &ok);
    loaded_ = ok;
    Section* current = nullptr;
    QStringList seen;
    for (const QString& raw : lines) {
        const QString header = SectionHeader(raw);
        if (!header.isNull()) {
            // The name is cut before the duplicate test, so two names that match in their first
            // 255 characters count as the same section.
            const QString name = header.left(kMaxSectionName);
            // A repeated section adds nothing: the first one is the one read.
            if (seen.contains(name, Qt::CaseInsensitive)) {
                // Lines under a repeated header are skipped until the next header, as are lines
                // before the first header.
                current = nullptr;
            } else {
                seen.append(name);
                sections_.append({name, {}});
                current = &sections_.last();
            }
            continue;
        }
        if (!current) continue;
        const QString line = raw.left(kMaxLine).trimmed();
        if (IsSkipped(line)) continue;
        // Only the first '=' splits the line, so "a=b=c" has key "a" and value "b=c".
        const int eq = line.indexOf('=');
        if (eq < 0)
            current->lines.append({line, line});
        else
            current->lines.append({line.left(eq).trimmed(), Unquoted(line.mid(eq + 1).trimmed())});
    }
    return ok;
}

QStringList CProfileFile::SectionNames() const {
    QStringList names;
    for (const Section& s : sections_) names.append(s.name);
    return names;
}

const CProfileFile::Section* CProfileFile::FindSection(const QString& name) const {
    for (const Section& s : sections_)
        if (s.name.compare(name, Qt::CaseInsensitive) == 0) return &s;
    return nullptr;
}

QString CProfileFile::GetString(const QString& section, const QString& key, const QString& fallback,
                                int maxLength) const {
    if (const Section* s = FindSection(section))
        for (const Line& line : s->lines)
            if (line.key.compare(key, Qt::CaseInsensitive) == 0) return line.value.left(maxLength);
    // The fallback is cut to maxLength as well.
    return fallback.left(maxLength);
}

bool CProfileFile::Contains(const QString& section, const QString& key) const {
    if (const Section* s = FindSection(section))
        for (const Line& line : s->lines)
            if (line.key.compare(key, Qt::CaseInsensitive) == 0) return true;
    return false;
}

bool CProfileFile::WriteString(const std::filesystem::path& path, const QString& section,
                               const QString& key, const QString& value) {
    bool ok = false;
    // A file that cannot be read is written anew with CRLF line ends.
    bool crlf = true;
    QStringList lines = ReadLines(path, &ok, &crlf);
    if (!ok) lines.clear();
    const QString entry = key + "=" + value;
    int sectionAt = -1;
    for (int i = 0; i < lines.size(); ++i) {
        if (SectionHeader(lines[i]).compare(section, Qt::CaseInsensitive) == 0 &&
            !SectionHeader(lines[i]).isNull()) {
            sectionAt = i;
            break;
        }
    }
    if (sectionAt < 0) {
        // A blank line separates the new section from the text before it.
        if (!lines.isEmpty() && !lines.last().trimmed().isEmpty()) lines.append(QString());
        lines.append("[" + section + "]");
        lines.append(entry);
    } else {
        int end = lines.size();
        int lastContent = sectionAt;
        bool replaced = false;
        for (int i = sectionAt + 1; i < lines.size(); ++i) {
            if (!SectionHeader(lines[i]).isNull()) {
                end = i;
                break;
            }
            const QString t = lines[i].trimmed();
            // Blank and comment lines are skipped, so a new key lands after the last real entry,
            // not after trailing blank lines.
            if (IsSkipped(t)) continue;
            lastContent = i;
            const int eq = t.indexOf('=');
            // A line without '=' also counts as a key, and it is replaced when it matches.
            const QString lineKey = (eq < 0 ? t : t.left(eq)).trimmed();
            if (lineKey.compare(key, Qt::CaseInsensitive) == 0) {
                // Only the first matching line is replaced. Later lines with the same key stay in
                // the file, but Load never reads them.
                lines[i] = entry;
                replaced = true;
                break;
            }
        }
        (void)end;
        if (!replaced) lines.insert(lastContent + 1, entry);
    }
    // QSaveFile writes to a temporary file and replaces the target only on commit. A byte-order
    // mark that was read in is not written back.
    QSaveFile file(QString::fromStdString(path.string()));
    if (!file.open(QIODevice::WriteOnly)) return false;
    const QByteArray eol = crlf ? "\r\n" : "\n";
    for (const QString& line : lines) {
        file.write(line.toUtf8());
        file.write(eol);
    }
    return file.commit();
}

}  // namespace keldrin
