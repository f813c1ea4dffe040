#include "script/ExpressionRuns.h"

#include "script/ActionCodes.h"

namespace tvx {

thread_local uint64_t expressionRunsTaken = 0;
thread_local uint64_t expressionRunsLeft = 0;

bool ExprBuilder::PushRegister(uint32_t r) {
    if (r > 0xFF || depth_ >= kExprDepth || Size() >= kExprNodes) return false;
    nodes_->push_back(ExprNode{ExprNode::kLoadRegister, static_cast<uint8_t>(r), 0});
    ++depth_;
    return true;
}

bool ExprBuilder::PushConstant(double x) {
    if (depth_ >= kExprDepth || Size() >= kExprNodes) return false;
    nodes_->push_back(ExprNode{ExprNode::kLoadConstant, 0, x});
    ++depth_;
    return true;
}

bool IsExpressionOperator(uint8_t code) {
    switch (code) {
        case kActionAdd:
        case kActionAddNumbers:
        case kActionSubtract:
        case kActionMultiply:
        case kActionDivide:
        case kActionModulo:
        case kActionIncrement:
        case kActionDecrement:
            return true;
        default:
            return false;
    }
}

bool IsExpressionComparison(uint8_t code) {
    switch (code) {
        case kActionEquals:
        case kActionStrictEquals:
        case kActionNumericEquals:
        case kActionGreater:
        case kActionLess:
        case kActionNumericLess:
            return true;
        default:
            return false;
    }
}

bool ExprBuilder::Operator(uint8_t code) {
    if (code == kActionIncrement || code == kActionDecrement) {
        if (depth_ < 1 || Size() >= kExprNodes) return false;
        nodes_->push_back(ExprNode{code == kActionIncrement ? ExprNode::kIncrement : ExprNode::kDecrement, 0, 0});
        ++operators_;
        return true;
    }
    uint8_t base;
    switch (code) {
        case kActionAdd:
        case kActionAddNumbers:  // of numbers both add alike
            base = ExprNode::kAdd;
            break;
        case kActionSubtract:
            base = ExprNode::kSubtract;
            break;
        case kActionMultiply:
            base = ExprNode::kMultiply;
            break;
        case kActionDivide:
            base = ExprNode::kDivide;
            break;
        case kActionModulo:
            base = ExprNode::kModulo;
            break;
        default:
            return false;
    }
    if (depth_ < 2 || Size() >= kExprNodes) return false;
    --depth_;
    ++operators_;
    // A load just before is the right operand: it is folded in rather than pushed and popped.
    if (Size() > 0) {
        ExprNode& last = nodes_->back();
        if (last.code == ExprNode::kLoadRegister) {
            last.code = static_cast<uint8_t>(base + ExprNode::kFromRegister);
            return true;
        }
        if (last.code == ExprNode::kLoadConstant) {
            last.code = static_cast<uint8_t>(base + ExprNode::kFromConstant);
            return true;
        }
    }
    nodes_->push_back(ExprNode{base, 0, 0});
    return true;
}

}  // namespace tvx
