/*
 * Turns a run of push and arithmetic records into a small program without moving any values. Each
 * push notes on a simulated stack where its value will lie, in a register slot or as a pending
 * literal, and each operator replaces its operands there with the slot of its result, appending
 * nodes as it goes. The node vector may already hold earlier programs, so the builder works from
 * its own start on. Mark remembers a point where the program may end, and Finish, called last,
 * cuts back to it.
 */
#include "script/ExpressionRuns.h"

#include <algorithm>

#include "script/ActionCodes.h"

namespace tvx {

thread_local uint64_t expressionRunsTaken = 0;
thread_local uint64_t expressionRunsLeft = 0;
thread_local uint64_t expressionLoopTurns = 0;

bool ExprBuilder::PushRegister(uint32_t r) {
    if (r > 0xFF || depth_ >= kExprDepth) return false;
    // A register read again reuses its slot and adds no node: reading registers 3, 5 and 3 gives
    // slots 0, 1 and 0 with two loads.
    uint32_t slot = 0;
    while (slot < registerCount_ && registers_[slot] != r) ++slot;
    if (slot == registerCount_) {
        // A register's first read loads it (and checks it holds a number) once for the whole run.
        if (registerCount_ >= kExprRegisters || !Room(1)) return false;
        registers_[registerCount_++] = static_cast<uint8_t>(r);
        nodes_->push_back(ExprNode{ExprNode::kLoadRegister, static_cast<uint8_t>(slot), static_cast<uint8_t>(r), 0, 0});
    }
    stack_[depth_++] = Source{false, static_cast<uint8_t>(slot), 0};
    return true;
}

bool ExprBuilder::PushConstant(double x) {
    if (depth_ >= kExprDepth) return false;
    stack_[depth_++] = Source{true, 0, x};
    return true;
}

uint8_t ExprBuilder::SlotOf(uint32_t place) {
    Source& s = stack_[place];
    if (s.constant) {
        s.constant = false;
        // Place slots start after the register slots, so a literal at place 2 goes to slot 10 and
        // cannot overwrite a loaded register.
        s.slot = static_cast<uint8_t>(kExprRegisters + place);
        nodes_->push_back(ExprNode{ExprNode::kLoadConstant, s.slot, 0, 0, s.value});
    }
    return s.slot;
}

// These codes must stay the ones that ExprBuilder::Operator translates; it refuses all others.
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
        case kActionAnd:
        case kActionOr:
            return true;
        default:
            return false;
    }
}

bool ExprBuilder::Operator(uint8_t code) {
    uint8_t base;
    bool step = code == kActionIncrement || code == kActionDecrement;
    switch (code) {
        case kActionAdd:
        case kActionAddNumbers:  // of numbers both add alike
        case kActionIncrement:   // of a number, adding 1 as the add does
            base = ExprNode::kAdd;
            break;
        case kActionSubtract:
        case kActionDecrement:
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
    // Two nodes is the worst case: a load for a literal left operand and the operator itself.
    if (depth_ < (step ? 1u : 2u) || !Room(2)) return false;
    // The left operand's place takes the result; a literal on the right is folded into the operator.
    uint32_t left = depth_ - (step ? 1u : 2u);
    ExprNode node{base, static_cast<uint8_t>(kExprRegisters + left), 0, 0, 1.0};
    if (step) {
        node.code = static_cast<uint8_t>(base + ExprNode::kFromConstant);
    } else {
        const Source& right = stack_[depth_ - 1];
        if (right.constant) {
            node.code = static_cast<uint8_t>(base + ExprNode::kFromConstant);
            node.constant = right.value;
        } else {
            node.b = right.slot;
        }
        --depth_;
    }
    // SlotOf may append a load, which has to precede the operator that reads it. For 7 minus a
    // register in slot 0, the literal goes to slot 8 and the subtract writes slot 8 too.
    node.a = SlotOf(left);
    nodes_->push_back(node);
    stack_[left] = Source{false, node.dst, 0};
    ++operators_;
    return true;
}

// The caller must have at least that many values on the stack. The end node is kept aside, not
// appended, so later records can extend the program.
bool ExprBuilder::Mark(uint32_t results) {
    const Source& top = stack_[depth_ - 1];
    ExprNode end{ExprNode::kEnd, 0, top.slot, 0, 0};
    if (results == 2) {
        const Source& below = stack_[depth_ - 2];
        if (below.constant && top.constant) return false;
        end.a = below.slot;
        end.b = top.slot;
        if (below.constant) {
            end.code = ExprNode::kEndLeftConstant;
            end.constant = below.value;
        } else if (top.constant) {
            end.code = ExprNode::kEndRightConstant;
            end.constant = top.value;
        }
    } else if (top.constant) {
        end.code = ExprNode::kEndLeftConstant;
        end.constant = top.value;
    }
    markSize_ = Size();
    markEnd_ = end;
    return true;
}

size_t ExprBuilder::Finish() {
    // Drops the nodes appended after the last mark, such as the load of an operand whose operator
    // never came.
    nodes_->resize(start_ + markSize_);
    if (markSize_ == 0) return 0;
    // The registers' loads go first: registers do not change while the program runs, and the loads
    // then need no dispatch of their own.
    std::stable_partition(nodes_->begin() + static_cast<std::ptrdiff_t>(start_), nodes_->end(),
                          [](const ExprNode& n) { return n.code == ExprNode::kLoadRegister; });
    nodes_->push_back(markEnd_);
    return markSize_ + 1;
}

}  // namespace tvx
