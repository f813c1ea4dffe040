// Runs of number expressions in decoded bodies: pushes of registers and number literals and the
// arithmetic over them (add, subtract, multiply, divide, modulo, increment, decrement), made at
// decode time into one small program that is evaluated on doubles, never boxing what it makes in
// between. It runs only when every register it reads holds a number; anything else leaves the
// records to their own operations, so every conversion, its order and its side effects stay theirs.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "core/FloatMath.h"
#include "script/ActionCodes.h"

namespace tvx {

// One step of an expression program. The arithmetic takes its right operand from the stack of
// the evaluation, a register or a literal (the push before it folded into it).
struct ExprNode {
    enum Code : uint8_t {
        kLoadRegister,
        kLoadConstant,
        kIncrement,
        kDecrement,
        // Five operators, each in three forms: right operand from the stack, a register, a literal.
        kAdd,
        kSubtract = kAdd + 3,
        kMultiply = kSubtract + 3,
        kDivide = kMultiply + 3,
        kModulo = kDivide + 3,
        kEnd = kModulo + 3,  // every program ends with it
        kCodes,
    };
    static constexpr uint8_t kFromRegister = 1;
    static constexpr uint8_t kFromConstant = 2;
    uint8_t code;
    uint8_t reg;
    double constant;
};

// The deepest evaluation stack and the longest program an expression run is made of.
constexpr uint32_t kExprDepth = 16;
constexpr uint32_t kExprNodes = 48;

// Builds a program record by record as the decoder walks them; each call answers whether the record's
// part could be taken (false: the run ends before that record).
class ExprBuilder {
public:
    explicit ExprBuilder(std::vector<ExprNode>* nodes) : nodes_(nodes), start_(nodes->size()) {}

    bool PushRegister(uint32_t r);
    bool PushConstant(double x);
    // An arithmetic record by its action code.
    bool Operator(uint8_t code);

    uint32_t Depth() const { return depth_; }
    uint32_t Operators() const { return operators_; }
    size_t Size() const { return nodes_->size() - start_; }
    size_t Start() const { return start_; }
    // The program ends after its first `size` nodes (0: no program), with a kEnd; the builder is done.
    void Cut(size_t size) {
        nodes_->resize(start_ + size);
        if (size != 0) nodes_->push_back(ExprNode{ExprNode::kEnd, 0, 0});
    }

private:
    std::vector<ExprNode>* nodes_;
    size_t start_;
    uint32_t depth_ = 0;
    uint32_t operators_ = 0;
};

// How many expression runs were evaluated whole on this thread, and how many left their records to
// their own operations: tests read them to know the runs were met.
extern thread_local uint64_t expressionRunsTaken;
extern thread_local uint64_t expressionRunsLeft;

// Whether a record code is one an expression run takes as an operator.
bool IsExpressionOperator(uint8_t code);

// Evaluates the nodes from `node` to the kEnd: true with the result in *out; false, having changed nothing, when a
// register holds anything but a number (read(r, &x) answers that) or a divisor is 0 (older movies
// answer that with an error text, which the general action makes).
// The general operators make -0 the integer 0 at every step; here a -0 may go on as it is, since with
// division by zero refused no operator here tells -0 from 0 but by a zero (modulo answers NaN for both).
// kResults: how many values the program leaves (1, or 2 for a comparison after it), into out[] from
// the bottom one.
template <int kResults = 1, class ReadRegister>
[[gnu::always_inline]] inline bool EvaluateExpression(const ExprNode* node, ReadRegister&& read, double* out) {
    // stack[0] is never written: the top starts below the first value without pointing out of the array.
    double stack[kExprDepth + 1];
    double* top = stack;
    double x;
    for (;; ++node) {
        switch (node->code) {
            case ExprNode::kEnd:
                goto done;
            case ExprNode::kLoadRegister:
                if (!read(node->reg, ++top)) return false;
                continue;
            case ExprNode::kLoadConstant:
                *++top = node->constant;
                continue;
            case ExprNode::kIncrement:
                *top = *top + 1;
                continue;
            case ExprNode::kDecrement:
                *top = *top - 1;
                continue;
#define TVX_EXPR_OPERATOR(name, refused, expression)            \
    case ExprNode::name:                                        \
        x = *top--;                                             \
        goto name##Apply;                                       \
    case ExprNode::name + ExprNode::kFromRegister:              \
        if (!read(node->reg, &x)) return false;                 \
        goto name##Apply;                                       \
    case ExprNode::name + ExprNode::kFromConstant:              \
        x = node->constant;                                     \
        name##Apply : {                                         \
            if (refused) return false;                          \
            double y = *top;                                    \
            *top = expression;                         \
        }                                                       \
        continue;
            TVX_EXPR_OPERATOR(kAdd, false, y + x)
            TVX_EXPR_OPERATOR(kSubtract, false, y - x)
            TVX_EXPR_OPERATOR(kMultiply, false, y * x)
            TVX_EXPR_OPERATOR(kDivide, x == 0, y / x)
            TVX_EXPR_OPERATOR(kModulo, false, ModuloOrNaN(y, x))
#undef TVX_EXPR_OPERATOR
            default:
                __builtin_unreachable();
        }
    }
done:
    if constexpr (kResults == 2) {
        out[0] = top[-1];
        out[1] = top[0];
    } else {
        out[0] = top[0];
    }
    return true;
}

// Whether a record code is a comparison an expression run may end with (orderings and equalities of
// two numbers).
bool IsExpressionComparison(uint8_t code);

// The truth of the comparison `code` of y (below) and x (on top), as the records give it for two
// numbers; false, with nothing set, for an ordering with NaN (the records answer undefined).
[[gnu::always_inline]] inline bool CompareNumbers(uint8_t code, double y, double x, int* truth);

[[gnu::always_inline]] inline bool CompareNumbers(uint8_t code, double y, double x, int* truth) {
    if (code == kActionEquals || code == kActionStrictEquals || code == kActionNumericEquals) {
        *truth = y == x;
        return true;
    }
    if (y != y || x != x) return false;
    *truth = code == kActionGreater ? x < y : y < x;  // else less or the older numericLess
    return true;
}

}  // namespace tvx
