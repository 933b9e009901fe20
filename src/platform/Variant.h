#pragma once
// The platform's tagged value as XML attributes deliver it: Empty (unassigned), Null, or a Boolean,
// integer, floating-point or text value.
#include <cstdint>
#include <string>
#include <variant>

namespace rodi {

class TVariant {
public:
    struct EmptyTag {};
    struct NullTag {};

    TVariant() = default; // Empty
    TVariant(bool Value) : V(Value) {}
    TVariant(int32_t Value) : V(int64_t(Value)) {}
    TVariant(int64_t Value) : V(Value) {}
    TVariant(double Value) : V(Value) {}
    TVariant(const char* Value) : V(std::string(Value)) {}
    TVariant(std::string Value) : V(std::move(Value)) {}
    static TVariant Null() {
        TVariant v;
        v.V = NullTag{};
        return v;
    }

    bool IsEmpty() const { return std::holds_alternative<EmptyTag>(V); }
    bool IsNull() const { return std::holds_alternative<NullTag>(V); }
    bool IsBool() const { return std::holds_alternative<bool>(V); }
    bool IsText() const { return std::holds_alternative<std::string>(V); }

    // The text form: Booleans as "True"/"False", numbers in decimal (floating-point with 15 significant
    // digits and the process's decimal separator), Empty and Null as an empty text.
    std::string ToString() const;
    // Boolean value: a Boolean as it is, a text or number by the platform's Boolean conversion
    // (raises EConvertError for other text).
    bool ToBool() const;

    bool operator==(const TVariant&) const = default;

private:
    std::variant<EmptyTag, NullTag, bool, int64_t, double, std::string> V;
    friend bool operator==(EmptyTag, EmptyTag) { return true; }
    friend bool operator==(NullTag, NullTag) { return true; }
};

// The process's decimal separator, as the run-time holds it for the process: the C locale's at first use,
// until somebody sets another one.
char DecimalSeparator();
void SetDecimalSeparator(char Value);

} // namespace rodi
