#include "SettingsMovies.h"

#include <string>

#include "ActionAssembler.h"
#include "MovieBuilder.h"
#include "ScriptWords.h"
#include "TagWriter.h"

namespace tvx::builder {

namespace {

// A function stored on the movie's root, as native code calls it.
void DefineOnRoot(ActionAssembler& a, const char* name, const std::vector<std::string>& params,
                  const std::string& words) {
    EmitWords(a, std::string("$this '") + name + "'");
    EmitFunction(a, params, words);
    a.Op("setMember");
}

// The settings object, its domain table and one domain's table made when missing; r1 holds the table
// the caller reads or writes (the global one when the domain is null).
const char* const kDomainTable =
    "0 $this 'GetSO' call .data >r1 $domain null == if:global "
    "r1 .domains typeOf 'object' == if:hasd r1 'domains' 0 makeObject set L:hasd r1 .domains >r1 "
    "r1 $domain getMember typeOf 'object' == if:hasdom r1 $domain 0 makeObject set L:hasdom "
    "r1 $domain getMember >r1 L:global ";

std::vector<uint8_t> Wrap(const ActionAssembler& a, int width, int height) {
    MovieBuilder movie;
    movie.SetVersion(8);
    movie.SetStageSize(width, height);
    movie.AddTag(69, TagWriter().U32(0));
    movie.AddTag(12, a.Build());
    movie.ShowFrame();
    return movie.BuildUncompressed();
}

}  // namespace

std::vector<uint8_t> BuildSettingsMovie() {
    ActionAssembler a;
    DefineOnRoot(a, "GetSO", {},
                 "@so typeOf 'object' == if:have "
                 "^so '/support/tavroplayer/sys' 'settings' 2 $SharedObject 'getLocal' call set L:have @so ret");
    DefineOnRoot(a, "LogDomain", {"domain"}, std::string(kDomainTable) + "undefined ret");
    DefineOnRoot(a, "GetSetting", {"domain", "key"},
                 "0 $this 'GetSO' call .data >r1 $domain null == if:global "
                 "r1 .domains >r1 r1 typeOf 'object' == ! if:none "
                 "r1 $domain getMember >r1 r1 typeOf 'object' == ! if:none "
                 "L:global r1 $key getMember ret L:none undefined ret");
    DefineOnRoot(a, "SetSetting", {"domain", "key", "value", "override"},
                 std::string(kDomainTable) +
                     "$override if:store r1 $key getMember typeOf 'undefined' == if:store undefined ret "
                     "L:store r1 $key $value set undefined ret");
    DefineOnRoot(a, "Commit", {"domain"}, "0 0 $this 'GetSO' call 'flush' call ret");
    // Settings written by a later player are read by this one as they are.
    EmitWords(a, "$this 'settingsVersion' 1 set");
    return Wrap(a, 1, 1);
}

std::vector<uint8_t> BuildSettingsPanelMovie() {
    ActionAssembler a;
    // The panel asks to be placed once it runs; its answers come from the user's choices.
    EmitWords(a, "$this 'AlertResponse' 'layout' set");
    a.Op("stop");
    return Wrap(a, 215, 138);
}

}  // namespace tvx::builder
