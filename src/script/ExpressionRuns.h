// Runs of number expressions in decoded bodies: pushes of registers and number literals and the
// arithmetic over them (add, subtract, multiply, divide, modulo, increment, decrement), made at
// decode time into one small program that is evaluated on doubles, never boxing what it makes in
// between. It runs only when every register it reads holds a number; anything else leaves the
// records to their own operations, so every conversion, its order and its side effects stay theirs.
//
// The program is in three-address form over a few slots of doubles: each register read gets a slot,
// loaded (and checked) once at its first read, and each place of the records' evaluation stack a slot
// of its own, so that an operator reads its operands where they lie instead of moving them through a
// stack. Literals on the right of an operator are folded into it.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "core/FloatMath.h"
#include "script/ActionCodes.h"

namespace tvx {

// One step of an expression program: slot dst = slot a <operator> (slot b, or the literal).
struct ExprNode {
    enum Code : uint8_t {
        kLoadRegister,  // slot dst = register a, when it holds a number (else the run is refused); all
                        // of a program's come first
        kLoadConstant,  // slot dst = the literal
        // Five operators, each in two forms: right operand a slot or the literal.
        kAdd,
        kSubtract = kAdd + 2,
        kMultiply = kSubtract + 2,
        kDivide = kMultiply + 2,
        kModulo = kDivide + 2,
        // Every program ends with one: its value slot a, or for a comparison the two values (a and b; one
        // of them may be the literal).
        kEnd = kModulo + 2,
        kEndRightConstant,
        kEndLeftConstant,
        kCodes,
    };
    static constexpr uint8_t kFromConstant = 1;
    uint8_t code;
    uint8_t dst;
    uint8_t a;
    uint8_t b;
    double constant;
};

// The deepest evaluation stack, the most registers and the longest program an expression run is made of.
constexpr uint32_t kExprDepth = 16;
constexpr uint32_t kExprRegisters = 8;
constexpr uint32_t kExprSlots = kExprRegisters + kExprDepth;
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
    size_t Start() const { return start_; }
    // The program as it stands may end here, with the top `results` values (1, or 2 for a comparison) as
    // its result; a later mark replaces this one. False (nothing marked) for two literals.
    bool Mark(uint32_t results);
    // The program ends where it was last marked, with its kEnd; the builder is done. The nodes it holds,
    // kEnd included (0: nothing was marked, no program).
    size_t Finish();

private:
    struct Source {
        bool constant;
        uint8_t slot;
        double value;
    };
    bool Room(size_t nodes) const { return Size() + nodes + 1 <= kExprNodes; }  // the kEnd always fits
    size_t Size() const { return nodes_->size() - start_; }
    // The slot of the value at the stack place, a literal loaded into that place's own slot first.
    uint8_t SlotOf(uint32_t place);

    std::vector<ExprNode>* nodes_;
    size_t start_;
    Source stack_[kExprDepth];
    uint8_t registers_[kExprRegisters];
    uint32_t registerCount_ = 0;
    uint32_t depth_ = 0;
    uint32_t operators_ = 0;
    size_t markSize_ = 0;
    ExprNode markEnd_{};
};

// How many expression runs were evaluated whole on this thread, and how many left their records to
// their own operations: tests read them to know the runs were met.
extern thread_local uint64_t expressionRunsTaken;
extern thread_local uint64_t expressionRunsLeft;
// Of those taken, how many went round a loop whose body is the run alone without a dispatch between
// turns (the run, its store and the loop's counter as one).
extern thread_local uint64_t expressionLoopTurns;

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
    double v[kExprSlots];
    double x;
    // The registers first (a program loads them all before its operators), each checked once.
    for (; node->code == ExprNode::kLoadRegister; ++node) {
        if (!read(node->a, &v[node->dst])) return false;
    }
    for (;; ++node) {
        switch (node->code) {
            case ExprNode::kLoadRegister:
                if (!read(node->a, &v[node->dst])) return false;
                continue;
            case ExprNode::kLoadConstant:
                v[node->dst] = node->constant;
                continue;
#define TVX_EXPR_OPERATOR(name, refused, expression) \
    case ExprNode::name:                             \
        x = v[node->b];                              \
        goto name##Apply;                            \
    case ExprNode::name + ExprNode::kFromConstant:   \
        x = node->constant;                          \
        name##Apply : {                              \
            if (refused) return false;               \
            double y = v[node->a];                   \
            v[node->dst] = expression;               \
        }                                            \
        continue;
            TVX_EXPR_OPERATOR(kAdd, false, y + x)
            TVX_EXPR_OPERATOR(kSubtract, false, y - x)
            TVX_EXPR_OPERATOR(kMultiply, false, y * x)
            TVX_EXPR_OPERATOR(kDivide, x == 0, y / x)
            TVX_EXPR_OPERATOR(kModulo, false, ModuloOrNaN(y, x))
#undef TVX_EXPR_OPERATOR
            case ExprNode::kEnd:
                out[0] = v[node->a];
                if constexpr (kResults == 2) out[1] = v[node->b];
                return true;
            case ExprNode::kEndRightConstant:
                out[0] = v[node->a];
                if constexpr (kResults == 2) out[1] = node->constant;
                return true;
            case ExprNode::kEndLeftConstant:
                out[0] = node->constant;
                if constexpr (kResults == 2) out[1] = v[node->b];
                return true;
            default:
                __builtin_unreachable();
        }
    }
}

// Whether a record code is a comparison an expression run may end with (orderings and equalities of
// two numbers, and the logical and/or of their truths).
bool IsExpressionComparison(uint8_t code);

// The truth of the comparison `code` of y (below) and x (on top), as the records give it for two
// numbers; false, with nothing set, for an ordering with NaN (the records answer undefined).
[[gnu::always_inline]] inline bool CompareNumbers(uint8_t code, double y, double x, int* truth) {
    if (code == kActionEquals || code == kActionStrictEquals || code == kActionNumericEquals) {
        *truth = y == x;
        return true;
    }
    if (code == kActionAnd || code == kActionOr) {
        // A number's truth: neither 0 (of either sign) nor NaN.
        const bool top = x == x && x != 0;
        const bool below = y == y && y != 0;
        *truth = code == kActionAnd ? top && below : top || below;
        return true;
    }
    if (y != y || x != x) return false;
    *truth = code == kActionGreater ? x < y : y < x;  // else less or the older numericLess
    return true;
}

}  // namespace tvx
