#pragma once

#include <cstdint>
#include <initializer_list>
#include <string>
#include <string_view>
#include <type_traits>

#include "host/exprgl/BinaryImgOpGl.h"
#include "host/exprgl/UnaryImgOpGl.h"

/// The operator functors of the expression engine. Each one is stateless and has two jobs kept
/// apart: its GLSL text (the only virtual member, used once per expression when a shader is
/// assembled) and its processor value (`operator()`, inline, used per element).
///
/// Processor arithmetic happens in the type that the usual arithmetic conversions give for the two
/// operand types. Integer results wrap in two's complement instead of overflowing (computed in the
/// unsigned type of the same width, whose arithmetic wraps by definition and vectorises). Comparisons
/// give a truth value, counted as 0 or 1 where used as a number.
namespace Kalvenor::ImageMath::ImgOps {

namespace detail {

/// The literal pieces and argument texts concatenated, with the capacity reserved first.
inline std::string concat(std::initializer_list<std::string_view> pieces) {
    std::size_t size = 0;
    for (std::string_view piece : pieces) size += piece.size();
    std::string text;
    text.reserve(size);
    for (std::string_view piece : pieces) text += piece;
    return text;
}

/// The ring operation `f` (+, - or *) applied in the common type of `a` and `b`; integer results
/// wrap instead of overflowing: the low bits of a sum, difference or product depend only on the
/// low bits of the operands.
template <typename A, typename B, typename F>
auto arithmetic(A a, B b, F f) {
    using R = decltype(a + b);
    if constexpr (std::is_integral_v<R>) {
        using Unsigned = std::make_unsigned_t<R>;
        return static_cast<R>(static_cast<Unsigned>(f(static_cast<Unsigned>(a), static_cast<Unsigned>(b))));
    } else {
        return static_cast<R>(f(static_cast<R>(a), static_cast<R>(b)));
    }
}

}  // namespace detail

/// a + b; "(" a ")+(" b ")".
class add final : public BinaryImgOpGl {
public:
    std::string evalString(std::string const& a, std::string const& b) const override {
        return detail::concat({"(", a, ")+(", b, ")"});
    }
    template <typename A, typename B>
    auto operator()(A a, B b) const {
        return detail::arithmetic(a, b, [](auto x, auto y) { return x + y; });
    }
};

/// a - b; "(" a ")-(" b ")".
class minus final : public BinaryImgOpGl {
public:
    std::string evalString(std::string const& a, std::string const& b) const override {
        return detail::concat({"(", a, ")-(", b, ")"});
    }
    template <typename A, typename B>
    auto operator()(A a, B b) const {
        return detail::arithmetic(a, b, [](auto x, auto y) { return x - y; });
    }
};

/// a * b; "(" a ")*(" b ")".
class mult final : public BinaryImgOpGl {
public:
    std::string evalString(std::string const& a, std::string const& b) const override {
        return detail::concat({"(", a, ")*(", b, ")"});
    }
    template <typename A, typename B>
    auto operator()(A a, B b) const {
        return detail::arithmetic(a, b, [](auto x, auto y) { return x * y; });
    }
};

/// a / b, computed in double so that an integer division by zero cannot trap; "(" a ")/(" b ")".
class divide final : public BinaryImgOpGl {
public:
    std::string evalString(std::string const& a, std::string const& b) const override {
        return detail::concat({"(", a, ")/(", b, ")"});
    }
    template <typename A, typename B>
    double operator()(A a, B b) const {
        return static_cast<double>(a) / static_cast<double>(b);
    }
};

/// b when a < b, otherwise a (a NaN in a stays, a NaN in b is dropped); "max((" a "), (" b "))".
class max final : public BinaryImgOpGl {
public:
    std::string evalString(std::string const& a, std::string const& b) const override {
        return detail::concat({"max((", a, "), (", b, "))"});
    }
    TextForm textForm() const override { return TextForm::VectorFunction; }
    template <typename A, typename B>
    auto operator()(A a, B b) const {
        using R = decltype(a + b);
        auto const x = static_cast<R>(a);
        auto const y = static_cast<R>(b);
        return x < y ? y : x;
    }
};

/// 1 when both truth values are true, otherwise 0; "(" a ") && (" b ")".
class binaryAnd final : public BinaryImgOpGl {
public:
    std::string evalString(std::string const& a, std::string const& b) const override {
        return detail::concat({"(", a, ") && (", b, ")"});
    }
    TextForm textForm() const override { return TextForm::ScalarLogic; }
    template <typename A, typename B>
    int operator()(A a, B b) const {
        // Both operands are evaluated already; & keeps the loop free of branches.
        return static_cast<int>(static_cast<bool>(a) & static_cast<bool>(b));
    }
};

/// a > b (false with a NaN operand); "greaterThan((" a "), (" b "))".
class greater final : public BinaryImgOpGl {
public:
    Comparison comparison() const override { return Comparison::Greater; }
    std::string evalString(std::string const& a, std::string const& b) const override {
        return detail::concat({"greaterThan((", a, "), (", b, "))"});
    }
    TextForm textForm() const override { return TextForm::VectorFunction; }
    template <typename A, typename B>
    bool operator()(A a, B b) const {
        using R = decltype(a + b);
        return static_cast<R>(a) > static_cast<R>(b);
    }
};

/// a < b (false with a NaN operand); "lessThan((" a "), (" b "))".
class less final : public BinaryImgOpGl {
public:
    Comparison comparison() const override { return Comparison::Less; }
    std::string evalString(std::string const& a, std::string const& b) const override {
        return detail::concat({"lessThan((", a, "), (", b, "))"});
    }
    TextForm textForm() const override { return TextForm::VectorFunction; }
    template <typename A, typename B>
    bool operator()(A a, B b) const {
        using R = decltype(a + b);
        return static_cast<R>(a) < static_cast<R>(b);
    }
};

/// -a when a < 0, otherwise a (negative zero and NaN unchanged); "abs(" a ")".
class abs final : public UnaryImgOpGl {
public:
    std::string evalString(std::string const& a) const override { return detail::concat({"abs(", a, ")"}); }
    template <typename A>
    auto operator()(A a) const {
        return a < A(0) ? -a : a;
    }
};

/// Euclidean length over the channels of its first operand; "length( " a ")", b is not read. Held
/// only by channel reductions, which fold the channels themselves.
class length final : public BinaryImgOpGl {
public:
    std::string evalString(std::string const& a, std::string const&) const override {
        return detail::concat({"length( ", a, ")"});
    }
};

}  // namespace Kalvenor::ImageMath::ImgOps
