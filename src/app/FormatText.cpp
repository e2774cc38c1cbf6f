/*
 * Formats printf-style texts without handing them to the C library. ParseSpec reads one "%"
 * conversion into a Spec, KindOf reduces its letter to one of four kinds, and FormatText walks the
 * format, copying plain text, turning "%%" into "%" and giving each parsed conversion the next
 * argument, which Pad then widens. FormatConversions runs the same parser to list the kinds in
 * order, so both functions agree on what a conversion is.
 */
#include "app/FormatText.h"

namespace keldrin {
namespace {

struct Spec {
    QString flags;
    int width = -1;
    int precision = -1;
    QChar conversion;
    int end = 0;  // index after the conversion
};

// Parses the conversion that starts at format[at] == '%'. False when it is not one.
bool ParseSpec(const QString& format, int at, Spec* spec) {
    int i = at + 1;
    const int n = format.size();
    while (i < n && QString("-+ #0").contains(format[i])) spec->flags += format[i++];
    if (i < n && format[i].isDigit()) {
        spec->width = 0;
        // A width stops growing once it reaches 1000, so the digit after that is left unread and
        // the spec fails. For example, in "%12345d" the width stops at 1234 and the '5' is no
        // conversion letter.
        while (i < n && format[i].isDigit() && spec->width < 1000)
            spec->width = spec->width * 10 + format[i++].digitValue();
    }
    if (i < n && format[i] == '.') {
        ++i;
        spec->precision = 0;
        while (i < n && format[i].isDigit() && spec->precision < 1000)
            spec->precision = spec->precision * 10 + format[i++].digitValue();
    }
    // Length modifiers, including the I64/I32 forms of the Windows run-time.
    if (format.mid(i, 3) == "I64" || format.mid(i, 3) == "I32")
        i += 3;
    else if (format.mid(i, 2) == "ll" || format.mid(i, 2) == "hh")
        i += 2;
    else if (i < n && QString("hlLqjzt").contains(format[i]))
        ++i;
    // A "%" at the end of the text, or one followed only by flags, width or modifiers, starts no
    // conversion.
    if (i >= n) return false;
    const QChar c = format[i];
    if (!QString("diuoxXcCsSfFeEgGaA").contains(c)) return false;
    spec->conversion = c;
    spec->end = i + 1;
    return true;
}

QChar KindOf(QChar conversion) {
    if (QString("diuoxX").contains(conversion)) return 'i';
    if (conversion == 'c' || conversion == 'C') return 'c';
    if (conversion == 's' || conversion == 'S') return 's';
    // f F e E g G a A all fall here.
    return 'f';
}

QString Pad(QString text, const Spec& spec) {
    // Zero fill is used only when '0' is given without '-'. For example, 42 with "%05d" gives
    // "00042" and with "%-5d" gives "42   ".
    if (spec.width > 0 && text.size() < spec.width) {
        const QString fill(
            spec.width - text.size(),
            spec.flags.contains('0') && !spec.flags.contains('-') ? QChar('0') : QChar(' '));
        text = spec.flags.contains('-') ? text + fill : fill + text;
    }
    return text;
}

}  // namespace

QString FormatArg::AsText() const {
    switch (kind_) {
        case Kind::kInteger:
            return QString::number(integer_);
        case Kind::kUnsigned:
            return QString::number(unsigned_);
        case Kind::kChar:
            return QString(char_);
        case Kind::kString:
            return string_;
    }
    return QString();
}

long long FormatArg::AsInteger() const {
    switch (kind_) {
        case Kind::kInteger:
            return integer_;
        case Kind::kUnsigned:
            return static_cast<long long>(unsigned_);
        case Kind::kChar:
            // A character converts to its UTF-16 code unit, so 'A' gives 65.
            return char_.unicode();
        case Kind::kString:
            // A string has no integer value.
            return 0;
    }
    return 0;
}

QString FormatText(const QString& format, std::initializer_list<FormatArg> args) {
    QString out;
    auto next = args.begin();
    for (int i = 0; i < format.size();) {
        if (format[i] != '%') {
            out += format[i++];
            continue;
        }
        if (i + 1 < format.size() && format[i + 1] == '%') {
            out += '%';
            i += 2;
            continue;
        }
        Spec spec;
        // Only the '%' is copied and the scan goes on at the next character, so "%n" or "%*d"
        // prints as written.
        if (!ParseSpec(format, i, &spec)) {
            out += format[i++];
            continue;
        }
        i = spec.end;
        // A conversion with no argument left is consumed and prints nothing.
        if (next == args.end()) continue;
        const FormatArg& arg = *next++;
        const QChar kind = KindOf(spec.conversion);
        QString text;
        if (kind == 'i' && arg.kind() != FormatArg::Kind::kString) {
            const QChar c = spec.conversion;
            if (c == 'x' || c == 'X' || c == 'o') {
                // A negative integer is reinterpreted as unsigned, so -1 with "%x" gives
                // "ffffffffffffffff".
                text = QString::number(static_cast<unsigned long long>(arg.AsInteger()),
                                       c == 'o' ? 8 : 16);
                if (c == 'X') text = text.toUpper();
            } else if (c == 'u' && arg.kind() == FormatArg::Kind::kInteger) {
                text = QString::number(static_cast<unsigned long long>(arg.AsInteger()));
            } else {
                text = arg.AsText();
                // A character given to "%d" prints its code, not the character.
                if (arg.kind() == FormatArg::Kind::kChar) text = QString::number(arg.AsInteger());
            }
            // Precision sets the minimum digit count, so 7 with "%.3d" gives "007".
            if (spec.precision >= 0 && text.size() < spec.precision)
                text = QString(spec.precision - text.size(), '0') + text;
        } else if (kind == 'c' && arg.kind() != FormatArg::Kind::kString) {
            text = arg.kind() == FormatArg::Kind::kChar
                       ? arg.AsText()
                       : QString(QChar(static_cast<char16_t>(arg.AsInteger())));
        } else if (kind == 'f' && arg.kind() != FormatArg::Kind::kString) {
            // Every floating conversion prints fixed notation from the integer value, with 6
            // decimals by default, so 3 with "%e" gives "3.000000".
            text = QString::number(static_cast<double>(arg.AsInteger()), 'f',
                                   spec.precision < 0 ? 6 : spec.precision);
        } else {
            // This branch also takes a string argument given to a numeric or character conversion,
            // printing it unchanged.
            text = arg.AsText();
            if (kind == 's' && spec.precision >= 0) text = text.left(spec.precision);
        }
        out += Pad(text, spec);
    }
    return out;
}

bool FormatConversions(const QString& format, QString* kinds) {
    // On failure, kinds keeps the letters of the conversions before the bad "%".
    kinds->clear();
    for (int i = 0; i < format.size();) {
        if (format[i] != '%') {
            ++i;
            continue;
        }
        if (i + 1 < format.size() && format[i + 1] == '%') {
            i += 2;
            continue;
        }
        Spec spec;
        if (!ParseSpec(format, i, &spec)) return false;
        kinds->append(KindOf(spec.conversion));
        i = spec.end;
    }
    return true;
}

}  // namespace keldrin
