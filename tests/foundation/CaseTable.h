#pragma once
// Tables of test cases: every case struct has a `Name`, which names the generated test and is what
// GoogleTest prints for the case (instead of a byte dump).
#include <ostream>
#include <string>

namespace rodi::test {

template <class T>
concept CaseStruct = requires(const T& C) {
    std::string(C.Name);
};

// Constrained, so that GoogleTest prefers it to its own byte dump.
template <CaseStruct T> void PrintTo(const T& Case, std::ostream* Out) {
    *Out << Case.Name;
}

// The name generator for INSTANTIATE_TEST_SUITE_P.
struct CaseName {
    template <class Info> std::string operator()(const Info& I) const { return I.param.Name; }
};

} // namespace rodi::test
