#include "platform/Variant.h"

#include "platform/SysUtils.h"

#include <algorithm>
#include <atomic>
#include <clocale>
#include <cstdio>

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
            // 15 significant digits in the general style. printf's rather than the C++ library's
            // floating-point formatting, which would make every run load the maths library.
            char buf[40];
            const int n = std::snprintf(buf, sizeof buf, "%.15g", d);
            std::string s(buf, n > 0 ? std::min<size_t>(size_t(n), sizeof buf - 1) : 0);
            // printf writes the C library's decimal point, which a program's setlocale may have changed.
            const lconv* lc = std::localeconv();
            const std::string point = lc && lc->decimal_point && *lc->decimal_point ? lc->decimal_point : ".";
            if (const size_t at = s.find(point); at != std::string::npos)
                s.replace(at, point.size(), 1, DecimalSeparator());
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
