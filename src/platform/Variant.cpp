/*
 * Converts a tagged value to text or to a Boolean, by visiting whichever alternative it holds.
 * Floating-point text depends on a separator shared by the whole process, which is read from the C
 * locale on first use and then kept, so a later locale change has no effect on it.
 */
#include "platform/Variant.h"

#include "platform/SysUtils.h"

#include <algorithm>
#include <atomic>
#include <charconv>
#include <clocale>

namespace rodi {

namespace {
std::atomic<char> Separator{0}; // 0: not read from the locale yet
} // namespace

char DecimalSeparator() {
    char c = Separator.load();
    if (c == 0) {
        const lconv* lc = std::localeconv();
        c = (lc && lc->decimal_point && lc->decimal_point[0]) ? lc->decimal_point[0] : '.';
        Separator.store(c);
    }
    return c;
}

void SetDecimalSeparator(char Value) {
    // Zero is reserved for "not read yet", so a zero argument is stored as a point.
    Separator.store(Value ? Value : '.');
}

std::string TVariant::ToString() const {
    struct Visitor {
        std::string operator()(EmptyTag) const { return {}; }
        std::string operator()(NullTag) const { return {}; }
        std::string operator()(bool b) const { return b ? "True" : "False"; }
        std::string operator()(int64_t i) const { return std::to_string(i); }
        std::string operator()(double d) const {
            char buf[32];
            // std::to_chars ignores the locale and writes a point, which is replaced afterwards:
            // 1234.5 becomes "1234,5" with a comma as separator. The longest result, such as
            // -1.23456789012345e-308, has 22 characters and fits the buffer.
            const auto end = std::to_chars(buf, buf + sizeof buf, d, std::chars_format::general, 15).ptr;
            std::string s(buf, end);
            std::replace(s.begin(), s.end(), '.', DecimalSeparator());
            return s;
        }
        std::string operator()(const std::string& s) const { return s; }
    };
    return std::visit(Visitor{}, V);
}

bool TVariant::ToBool() const {
    if (auto b = std::get_if<bool>(&V))
        return *b;
    if (auto i = std::get_if<int64_t>(&V))
        return *i != 0;
    if (auto d = std::get_if<double>(&V))
        return *d != 0.0;
    // Text, Empty and Null get here; the last two are converted as an empty text.
    return StrToBool(ToString());
}

} // namespace rodi
