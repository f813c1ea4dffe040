/*
 * Turns a blank-separated postfix notation into assembler calls. Words are cut out one at a time
 * and matched against fixed forms, each appending its actions to the assembler, so stack order
 * follows word order. Pooled output walks the text twice: first to gather texts, then to emit
 * pushes that name them by index. Function bodies are built in an assembler of their own, then
 * attached to the outer one.
 */
#include "ScriptWords.h"

#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <string>

namespace tvx::builder {

namespace {

// Takes an optional minus, then digits and dots with at least one digit: -5, 1.5 and .5 pass, a
// lone minus or dot does not. The word must not be empty.
bool IsNumber(std::string_view w) {
    size_t i = w[0] == '-' && w.size() > 1 ? 1 : 0;
    if (i >= w.size()) return false;
    bool digit = false;
    for (; i < w.size(); ++i) {
        if (w[i] >= '0' && w[i] <= '9') {
            digit = true;
        } else if (w[i] != '.') {
            return false;
        }
    }
    return digit;
}

uint8_t RegisterOf(std::string_view digits) { return static_cast<uint8_t>(std::atoi(std::string(digits).c_str())); }

// Texts to push as constant-pool entries, with their indexes; null or absent: pushed as literals.
using Pool = std::map<std::string, uint16_t, std::less<>>;

void PushText(ActionAssembler& a, const Pool* pool, std::string_view text) {
    if (pool != nullptr) {
        auto found = pool->find(text);
        if (found != pool->end()) {
            a.Push({PushItem::Constant(found->second)});
            return;
        }
    }
    a.PushString(text);
}

// The order of the tests matters: .5 must be tried as a number before a leading dot means a
// member, and r1, jmp: and if: must come before the last branch takes any word starting with a
// letter as an action name.
void EmitWord(ActionAssembler& a, std::string_view w, const Pool* pool) {
    struct Plain {
        const char* word;
        const char* op;
    };
    // Without its entry here, the word new would reach the last branch and emit the action that
    // belongs to newf.
    static const Plain kPlain[] = {
        {"set", "setMember"},   {"setvar", "setVariable"}, {"call", "callMethod"}, {"callf", "callFunction"},
        {"new", "newMethod"},   {"newf", "new"},       {"+", "add"},              {"-", "subtract"},      {"*", "multiply"},
        {"/", "divide"},        {"<", "less"},             {">", "greater"},       {"==", "equals"},
        {"!", "not"},           {"pop", "pop"},            {"dup", "duplicate"},   {"swap", "swap"},
        {"ret", "return"},      {"instanceOf", "instanceOf"},
    };
    for (const Plain& p : kPlain) {
        if (w == p.word) {
            a.Op(p.op);
            return;
        }
    }
    if (IsNumber(w)) {
        if (w.find('.') != std::string_view::npos) {
            a.PushDouble(std::strtod(std::string(w).c_str(), nullptr));
        } else {
            a.PushInt(std::atoi(std::string(w).c_str()));
        }
    } else if (w.size() >= 2 && w.front() == '\'' && w.back() == '\'') {
        std::string text(w.substr(1, w.size() - 2));
        for (char& c : text)
            if (c == '~') c = ' ';
        PushText(a, pool, text);
    } else if (w == "true" || w == "false") {
        a.PushBool(w == "true");
    } else if (w == "null") {
        a.Push({PushItem::Null()});
    } else if (w == "undefined") {
        a.Push({PushItem::Undefined()});
    } else if (w[0] == '$') {
        PushText(a, pool, w.substr(1));
        a.Op("getVariable");
    } else if (w[0] == '.') {
        PushText(a, pool, w.substr(1));
        a.Op("getMember");
    } else if (w[0] == '@') {
        // Pushed as literals even with a pool; EmitPooledWords does not collect @ and ^ names.
        a.PushString("this").Op("getVariable").PushString(w.substr(1)).Op("getMember");
    } else if (w[0] == '^') {
        a.PushString("this").Op("getVariable").PushString(w.substr(1));
    } else if (w.size() >= 2 && w[0] == 'r' && IsNumber(w.substr(1))) {
        a.Push({PushItem::Register(RegisterOf(w.substr(1)))});
    } else if (w.size() >= 3 && w.substr(0, 2) == ">r") {
        a.StoreRegister(RegisterOf(w.substr(2))).Op("pop");
    } else if (w.substr(0, 2) == "L:") {
        a.Label(std::string(w.substr(2)));
    } else if (w.substr(0, 4) == "jmp:") {
        a.Jump(std::string(w.substr(4)));
    } else if (w.substr(0, 3) == "if:") {
        a.If(std::string(w.substr(3)));
    } else if (w.substr(0, 3) == "&&:") {
        // The test uses up a copy: in $a &&:x $b L:x a false $a stays as the result, otherwise it
        // is dropped and $b replaces it.
        a.Op("duplicate").Op("not").If(std::string(w.substr(3))).Op("pop");
    } else if (w.substr(0, 3) == "||:") {
        a.Op("duplicate").If(std::string(w.substr(3))).Op("pop");
    } else if (std::isalpha(static_cast<unsigned char>(w[0]))) {
        a.Op(w);  // any other action by its name; the assembler stops on names it does not know
    } else {
        std::fprintf(stderr, "EmitWords: unknown word '%.*s'\n", static_cast<int>(w.size()), w.data());
        std::abort();
    }
}

template <class Visit>
void ForEachWord(std::string_view words, Visit visit) {
    size_t at = 0;
    while (at < words.size()) {
        while (at < words.size() && (words[at] == ' ' || words[at] == '\n')) ++at;
        size_t end = at;
        while (end < words.size() && words[end] != ' ' && words[end] != '\n') ++end;
        // Trailing blanks leave an empty range, which must not reach EmitWord because it reads
        // w[0].
        if (end > at) visit(words.substr(at, end - at));
        at = end;
    }
}

}  // namespace

void EmitWords(ActionAssembler& a, std::string_view words) {
    ForEachWord(words, [&a](std::string_view w) { EmitWord(a, w, nullptr); });
}

void EmitPooledWords(ActionAssembler& a, std::string_view words) {
    Pool pool;
    std::vector<std::string> names;
    ForEachWord(words, [&](std::string_view w) {
        std::string text;
        if (w.size() >= 2 && w.front() == '\'' && w.back() == '\'') {
            // The text must match what EmitWord looks up, blanks included, or the push falls back
            // to a literal.
            text = std::string(w.substr(1, w.size() - 2));
            for (char& c : text)
                if (c == '~') c = ' ';
        } else if (w.size() >= 2 && (w[0] == '$' || w[0] == '.')) {
            text = std::string(w.substr(1));
        } else {
            return;
        }
        // An index is the text's position in names, so a repeat must not be appended: 'x' $y 'x'
        // gives x 0 and y 1. Texts beyond 65535 entries stay out and are pushed as literals.
        if (names.size() < 0xFFFF && pool.emplace(text, static_cast<uint16_t>(names.size())).second)
            names.push_back(text);
    });
    if (!names.empty()) a.ConstantPool(names);
    ForEachWord(words, [&](std::string_view w) { EmitWord(a, w, &pool); });
}

void EmitFunction(ActionAssembler& a, const std::vector<std::string>& params, std::string_view body) {
    std::vector<FunctionParam> named;
    for (const std::string& p : params) named.push_back({0, p});
    // A separate assembler lets functions reuse label names such as end.
    ActionAssembler code;
    EmitWords(code, body);
    // The empty name makes the function a value left on the stack, ready for a following set. The
    // body has registers r0 to r7.
    a.DefineFunction2("", 8, 0, named, code);
}

}  // namespace tvx::builder
