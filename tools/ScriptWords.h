// A terse postfix notation for the script functions of the built-in movies, so that a method reads as
// one line of words rather than a page of assembler calls. Words, separated by blanks:
//   12  1.5  'text'  (a ~ in a string stands for a blank)   true false null undefined
//   $name        get variable                 .name      get member of the value on top
//   @name        this.name                    ^name      push this and "name" for a following set
//   set          set member (object, name, value)         setvar    set variable (name, value)
//   rN / >rN     push register N / store the top in register N and pop it
//   call         call method (args..., count, object, name)   callf  call function (args..., count, name)
//   new          new by method (args..., count, object, name)
//   newf         new by variable name (args..., count, name)
//   + - * / < > == ! pop dup swap ret    (script add, less, greater, loose equality)
//   any other name: the action of that name (makeObject, typeOf, strictEquals, ...)
//   L:x  jmp:x  if:x     label, jump, jump when true
//   &&:x ||:x            short-circuit: keep the top and jump to x when it is false (true), else drop it
#pragma once
#include <string>
#include <string_view>
#include <vector>

#include "ActionAssembler.h"

namespace tvx::builder {

// Appends the words to the assembler; an unknown word stops the build with a message naming it.
void EmitWords(ActionAssembler& a, std::string_view words);
// The same code as a compiler writes it: a constant pool of every quoted text and every $ and . name
// first, and those pushed as pool entries.
void EmitPooledWords(ActionAssembler& a, std::string_view words);
// Appends the definition of an anonymous function with its own registers (so functions that call one
// another keep their temporaries), its parameters as named variables, its body in words.
void EmitFunction(ActionAssembler& a, const std::vector<std::string>& params, std::string_view body);

}  // namespace tvx::builder
