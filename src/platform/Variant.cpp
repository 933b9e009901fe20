#include "platform/Variant.h"

#include "platform/SysUtils.h"

namespace rodi {

std::string TVariant::ToString() const {
    struct Visitor {
        std::string operator()(EmptyTag) const { return {}; }
        std::string operator()(NullTag) const { return {}; }
        std::string operator()(bool b) const { return b ? "True" : "False"; }
        std::string operator()(int64_t i) const { return std::to_string(i); }
        std::string operator()(double d) const {
            std::string s = std::to_string(d);
            s.erase(s.find_last_not_of('0') + 1);
            if (!s.empty() && s.back() == '.')
                s.pop_back();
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
    return StrToBool(ToString());
}

} // namespace rodi
