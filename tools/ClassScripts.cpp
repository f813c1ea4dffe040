// Script members of the class-definition movie, written in postfix words (ScriptWords.h). Natives are
// reached as ASnative(id, index) and called with Function.prototype.call, so they see the object the
// script method was called on.
#include "ClassScripts.h"

#include <string>
#include <vector>

#include "ScriptWords.h"

namespace tvx::builder {

namespace {

// Words that push the native function of (id, index).
std::string Native(int id, int index) {
    return " " + std::to_string(index) + " " + std::to_string(id) + " 2 'ASnative' callf ";
}

const char* const kHideAll = " 7 null $this 3 'ASSetPropFlags' callf pop ";

// A function body made of words, with nested functions and records the words cannot spell.
class Body {
public:
    Body& W(const std::string& words) {
        EmitWords(code, words);
        return *this;
    }
    Body& F(const std::vector<std::string>& params, const std::string& words) {
        EmitFunction(code, params, words);
        return *this;
    }
    Body& GetUrl(uint8_t flags) {
        code.GetUrlFromStack(flags);
        return *this;
    }
    Body& RestoreTarget() {
        code.SetTarget("");
        return *this;
    }
    ActionAssembler code;
};

void Define(ActionAssembler& a, const std::string& object, const char* name, const std::vector<std::string>& params,
            const Body& body) {
    EmitWords(a, object + " '" + name + "'");
    std::vector<FunctionParam> named;
    for (const std::string& p : params) named.push_back({0, p});
    a.DefineFunction2("", 8, 0, named, body.code);
    a.Op("setMember");
}

void Define(ActionAssembler& a, const std::string& object, const char* name, const std::vector<std::string>& params,
            const std::string& words) {
    Body b;
    b.W(words);
    Define(a, object, name, params, b);
}

// The eight built-in menu entries, all set to the value.
std::string BuiltInItems(const char* value) {
    std::string w;
    for (const char* item : {"save", "zoom", "quality", "play", "loop", "rewind", "forward_back", "print"})
        w += std::string(" '") + item + "' " + value;
    return w + " 8 makeObject ";
}

// An argument that stays as given unless undefined, when it takes the default; stored as this.name.
std::string Defaulted(const char* name, const char* fallback) {
    std::string n(name);
    return " ^" + n + " $" + n + " >r1 r1 undefined strictEquals ! if:" + n + " " + fallback + " >r1 L:" + n +
           " r1 set ";
}

// GetURL2 with the method from meth(): 0, 1 (GET) or 2 (POST) added to the flags; url and target are
// on the stack, the method in register 2.
void GetUrlByMethod(Body& b, uint8_t flags) {
    b.W("r2 1 == if:get r2 2 == if:post").GetUrl(flags).W("jmp:done L:get");
    b.GetUrl(static_cast<uint8_t>(flags | 1)).W("jmp:done L:post").GetUrl(static_cast<uint8_t>(flags | 2));
    b.W("L:done");
}

void WriteMovieClip(ActionAssembler& a) {
    const std::string mc = "$MovieClip .prototype";
    Define(a, mc, "meth", {"m"},
           "0 $m 'toLowerCase' call >r1 r1 'get' == if:g r1 'post' == if:p 0 ret L:g 1 ret L:p 2 ret");
    // The request is made as if from this clip: its variables are the ones a GET or POST sends.
    Body getUrl;
    getUrl.W("$url >r3 $window >r1 r1 undefined == ! if:w '' >r1 L:w $method 1 $this 'meth' call >r2 "
             "@_target setTargetFromStack r3 r1");
    GetUrlByMethod(getUrl, 0);
    getUrl.RestoreTarget();
    Define(a, mc, "getURL", {"url", "window", "method"}, getUrl);
    Body unload;
    unload.W("'' @_target").GetUrl(0x40);
    Define(a, mc, "unloadMovie", {}, unload);
    Body loadVariables;
    loadVariables.W("$method 1 $this 'meth' call >r2 $url $this");
    GetUrlByMethod(loadVariables, 0xC0);
    Define(a, mc, "loadVariables", {"url", "method"}, loadVariables);
    Body loadMovie;
    loadMovie.W("$method 1 $this 'meth' call >r2 $url $this");
    GetUrlByMethod(loadMovie, 0x40);
    Define(a, mc, "loadMovie", {"url", "method"}, loadMovie);
    Define(a, mc, "getTextSnapshot", {}, "$this 1 'TextSnapshot' newf ret");
}

// onData, onLoad, the byte counts and addRequestHeader of XML and LoadVars.
void WriteLoaders(ActionAssembler& a) {
    const std::pair<const char*, const char*> loaders[] = {{"$XML .prototype", "parseXML"},
                                                           {"$LoadVars .prototype", "decode"}};
    for (auto [proto, parse] : loaders) {
        Define(a, proto, "onData", {"src"},
               std::string("$src undefined == ! if:got false 1 $this 'onLoad' call pop jmp:end "
                           "L:got $src 1 $this '") +
                   parse + "' call pop ^loaded true set true 1 $this 'onLoad' call pop L:end");
        Define(a, proto, "onLoad", {}, "");
        Define(a, proto, "getBytesLoaded", {}, "@_bytesLoaded ret");
        Define(a, proto, "getBytesTotal", {}, "@_bytesTotal ret");
        // Pairs of strings are kept; an array is taken as key, value, key, value...; anything else is
        // ignored.
        Define(a, proto, "addRequestHeader", {"key", "value"},
               "@_customHeaders undefined == ! if:have ^_customHeaders 0 'Array' newf set "
               "131 '_customHeaders' $this 3 'ASSetPropFlags' callf pop L:have "
               "$key typeOf 'string' == ! if:notString $value typeOf 'string' == ! if:end "
               "$value $key 2 @_customHeaders 'push' call pop jmp:end "
               "L:notString $key $Array instanceOf ! if:end 0 >r1 "
               "L:pair r1 $key .length < ! if:end "
               "$key r1 1 + getMember $key r1 getMember 2 $this 'addRequestHeader' call pop "
               "r1 2 + >r1 jmp:pair L:end");
    }
    // Enumeration gives the newest member first; the pairs go out in the order they were set.
    Define(a, "$LoadVars .prototype", "toString", {},
           "0 'Array' newf >r1 $this enumerateObject "
           "L:next dup null == if:done >r2 $this r2 getMember 1 'escape' callf '=' r2 1 'escape' callf swap + "
           "swap + 1 r1 'unshift' call pop jmp:next "
           "L:done pop '&' 1 r1 'join' call ret");
    Define(a, "$XMLSocket .prototype", "onData", {"src"}, "$src 1 'XML' newf 1 $this 'onXML' call pop");
}

// TextField.StyleSheet: the declared CSS of each selector is kept in _css, its TextFormat in _styles;
// the natives parse and re-format the fields.
std::string CssInteger(const char* css, const char* property, const char* label) {
    std::string l(label);
    return std::string(" $o .") + css + " >r2 r2 undefined == if:" + l + " r2 '' == if:" + l + " r1 '" + property +
           "' r2 1 'parseInt' callf set L:" + l;
}

std::string CssChoice(const char* css, const char* property, const char* yes, const char* no, const char* label) {
    std::string l(label);
    return std::string(" $o .") + css + " >r2 r2 '" + no + "' == ! if:" + l + "a r1 '" + property +
           "' false set L:" + l + "a r2 '" + yes + "' == ! if:" + l + "b r1 '" + property + "' true set L:" + l + "b";
}

void WriteStyleSheet(ActionAssembler& a) {
    const std::string ss = "$TextField .StyleSheet .prototype";
    Define(a, ss, "_copy", {"o"},
           "$o typeOf 'object' == if:ok null ret L:ok 0 makeObject >r1 $o enumerateObject "
           "L:next dup null == if:done >r2 r1 r2 $o r2 getMember set jmp:next L:done pop r1 ret");
    Define(a, ss, "getStyle", {"name"}, "@_css $name getMember 1 $this '_copy' call ret");
    const char* const ensureCss = "@_css typeOf 'object' == if:have ^_css 0 makeObject set L:have ";
    Define(a, ss, "setStyle", {"name", "style"},
           std::string(ensureCss) +
               "$style typeOf >r1 r1 'object' == if:ok r1 'null' == if:ok r1 'undefined' == if:ok jmp:end "
               "L:ok @_css $name $style 1 $this '_copy' call set $name 1 $this 'doTransform' call pop "
               "0 $this 'update' call pop L:end");
    Define(a, ss, "clear", {}, "^_css 0 makeObject set ^_styles 0 makeObject set 0 $this 'update' call pop");
    Define(a, ss, "getStyleNames", {},
           "0 'Array' newf >r1 @_css enumerateObject L:next dup null == if:done >r2 r2 1 r1 'push' call pop "
           "jmp:next L:done pop r1 ret");
    Define(a, ss, "doTransform", {"name"},
           "@_styles typeOf 'object' == if:have ^_styles 0 makeObject set L:have "
           "@_styles $name @_css $name getMember 1 $this 'transform' call set");
    // Properties in the order they are taken; values compare as exact strings.
    std::string transform =
        "$o undefined == ! if:go null ret L:go 0 'TextFormat' newf >r1 "
        "$o .textAlign >r2 r2 undefined == if:al r2 '' == if:al r1 'align' r2 set L:al "
        "$o .fontSize >r2 r2 undefined == if:sz r2 '' == if:sz r2 1 'parseInt' callf >r3 r3 0 > ! if:sz "
        "r1 'size' r3 set L:sz" +
        CssChoice("textDecoration", "underline", "underline", "none", "td") + CssInteger("marginLeft", "leftMargin", "ml") +
        CssInteger("marginRight", "rightMargin", "mr") + CssInteger("leading", "leading", "ld") +
        " $o .kerning >r2 r2 undefined == if:kd r2 'true' == ! if:k1 r1 'kerning' 1 set jmp:kd "
        "L:k1 r2 'false' == ! if:k2 r1 'kerning' 0 set jmp:kd L:k2 r1 'kerning' r2 1 'parseInt' callf set L:kd" +
        CssInteger("letterSpacing", "letterSpacing", "ls") +
        " $o .fontFamily >r2 r2 undefined == if:ff r2 '' == if:ff r1 'font' r2 1 $this 'parseCSSFontFamily' call "
        "set L:ff r1 'display' $o .display set" +
        CssChoice("fontWeight", "bold", "bold", "normal", "fw") + CssChoice("fontStyle", "italic", "italic", "normal", "fs") +
        CssInteger("textIndent", "indent", "ti") +
        " $o .color >r2 r2 undefined == if:co r2 '' == if:co r2 1 $this 'parseColor' call >r3 r3 null == if:co "
        "r1 'color' r3 set L:co r1 ret";
    Define(a, ss, "transform", {"o"}, transform);
    Define(a, ss, "parseCSS", {"text"},
           "$text 1 $this 'parseCSSInternal' call >r1 r1 null == ! if:ok false ret L:ok " + std::string(ensureCss) +
               "r1 enumerateObject L:next dup null == if:done >r2 @_css r2 r1 r2 getMember 1 $this '_copy' call set "
               "r2 1 $this 'doTransform' call pop jmp:next L:done pop 0 $this 'update' call pop true ret");
    EmitWords(a, ss + " 'parse' " + ss + " .parseCSS set");
    Define(a, ss, "onLoad", {}, "");
    Define(a, ss, "onData", {"src"},
           "$src undefined strictEquals ! if:got false 1 $this 'onLoad' call pop jmp:end "
           "L:got ^loaded $src 1 $this 'parse' call set @loaded 1 $this 'onLoad' call pop L:end");
}

// NetStream commands go to one native with the command's name, no responder (a transaction id of 0) and
// the arguments; times are given in seconds and passed on in milliseconds.
void WriteNetStream(ActionAssembler& a) {
    const std::string ns = "$NetStream .prototype";
    auto forward = [&](int count) { return " " + std::to_string(count) + Native(2101, 202) + "'call' call pop"; };
    // Only the arguments given are sent: the server sees play("a") as "play", 0, null, "a".
    const std::string call = Native(2101, 202) + "'call' call pop";
    Define(a, ns, "publish", {"name", "type"},
           "$arguments .length >r3 r3 2 < if:a $type L:a $name null 'publish' $this r3 2 < if:b 6 jmp:c L:b 5 L:c" + call);
    Define(a, ns, "play", {"name", "start", "len", "reset"},
           "$arguments .length >r3 r3 4 < if:a $reset L:a r3 3 < if:b $len 1000 * L:b r3 2 < if:c $start 1000 * L:c "
           "$name null 'play' $this r3 1 < if:d r3 3 + jmp:e L:d 4 L:e" + Native(2101, 202) + "'call' call ret");
    Define(a, ns, "receiveAudio", {"flag"}, "$flag null 'receiveAudio' $this" + forward(4));
    Define(a, ns, "receiveVideo", {"flag"}, "$flag null 'receiveVideo' $this" + forward(4));
    Define(a, ns, "pause", {"flag"}, "@time 1000 * $flag null 'pause' $this" + forward(5));
    Define(a, ns, "seek", {"offset"}, "$offset 1000 * null 'seek' $this" + forward(4));
}

void WriteMediaHelpers(ActionAssembler& a) {
    for (auto [cls, id] : {std::pair<const char*, int>{"$Camera", 2102}, {"$Microphone", 2104}}) {
        Define(a, cls, "get", {"index"}, "$index $this 2" + Native(id, 200) + "'call' call ret");
        EmitWords(a, "null" + Native(id, 201) + "'names' 3 " + cls + " 'addProperty' call pop");
    }
    // A shared object that is not open yet is made and set up; null when that fails.
    Define(a, "$SharedObject", "getLocal", {"name", "localPath", "secure"},
           "$secure $localPath $name $this 4" + Native(2106, 202) +
               "'call' call >r1 r1 typeOf 'object' == if:found 0 'SharedObject' newf >r1 "
               "$secure $localPath $name r1 4" + Native(2106, 204) + "'call' call if:found null ret L:found r1 ret");
    Define(a, "$SharedObject", "getRemote", {"name", "remotePath", "options", "secure"},
           "$secure $options $remotePath $name $this 5" + Native(2106, 203) +
               "'call' call >r1 r1 typeOf 'object' == if:found 0 'SharedObject' newf >r1 "
               "$secure $options $remotePath $name r1 5" + Native(2106, 205) +
               "'call' call if:found null ret L:found r1 ret");
    Define(a, "$SharedObject", "deleteAll", {"url"}, "$url $this 2" + Native(2106, 206) + "'call' call ret");
    Define(a, "$SharedObject", "getDiskUsage", {"url"}, "$url $this 2" + Native(2106, 207) + "'call' call ret");
    Define(a, "$RemoteLSOUsage", "getURLPageSupport", {}, "$this 1" + Native(2198, 101) + "'call' call ret");
}

void WriteSystem(ActionAssembler& a) {
    // Defaults first; Query replaces them with what this player reports, then goes.
    EmitWords(a, "$System 'capabilities' 'hasAudio' true 'hasMP3' true 'hasAudioEncoder' true "
                 "'hasVideoEncoder' true 'screenResolutionX' 800 'screenResolutionY' 600 'screenDPI' 72 "
                 "'screenColor' 'color' 'pixelAspectRatio' 1 'hasAccessibility' true 'Query'" +
                     Native(11, 0) + "11 makeObject set");
    EmitWords(a, "0 $System .capabilities 'Query' call pop $System .capabilities 'Query' deleteMember pop");
    Define(a, "$System", "Product", {"name"}, std::string("^name $name set") + kHideAll);
    const char* const productMethods[] = {"isRunning", "isInstalled", "launch", "download", "installedVersion"};
    for (int i = 0; i < 5; ++i)
        if (i != 3)
            Define(a, "$System .Product .prototype", productMethods[i], {},
                   "@name $this 2" + Native(2201, i) + "'call' call ret");
    // download hands over the product itself (the listener of its outcome), its name, and the parameter when
    // one is given.
    Define(a, "$System .Product .prototype", "download", {"parameter"},
           "$arguments .length 0 == if:bare $parameter @name $this $this 4" + Native(2201, 3) +
               "'call' call ret L:bare @name $this $this 3" + Native(2201, 3) + "'call' call ret");
    EmitWords(a, "null" + Native(12, 5) + "'sandboxType' 3 $System .security 'addProperty' call pop");
}

void WriteContextMenus(ActionAssembler& a) {
    Define(a, "$ContextMenuItem .prototype", "copy", {},
           "@visible @enabled @separatorBefore @onSelect @caption 5 'ContextMenuItem' newf ret");
    Define(a, "$ContextMenu .prototype", "copy", {},
           "@onSelect 1 'ContextMenu' newf >r1 r1 'builtInItems' @builtInItems set 0 >r2 "
           "L:item r2 @customItems .length < ! if:done "
           "0 @customItems r2 getMember 'copy' call 1 r1 .customItems 'push' call pop r2 increment >r2 jmp:item "
           "L:done r1 ret");
    Define(a, "$ContextMenu .prototype", "hideBuiltInItems", {}, "^builtInItems" + BuiltInItems("false") + "set");
}

// The script side of ExternalInterface: values to the XML exchange format and to the container's script
// language, calls out to a container and the container's calls in. The window player offers no container
// (available is false), so there call answers null and addCallback false before anything is sent.
void WriteExternalInterface(ActionAssembler& a) {
    const std::string ei = "$tavro .external .ExternalInterface";
    const std::string property = " '<property~id=\"' + r2 + '\">' + ";
    Define(a, ei, "_toXML", {"value"},
           "$value typeOf >r1 r1 'string' == if:s r1 'undefined' == if:u r1 'number' == if:n r1 'null' == if:nl "
           "r1 'boolean' == if:b r1 'object' == if:o '<null/>' ret "
           "L:s '<string>' $value 1 $this '_escapeXML' call + '</string>' + ret "
           "L:u '<undefined/>' ret L:n '<number>' $value + '</number>' + ret L:nl '<null/>' ret "
           "L:b $value if:t '<false/>' ret L:t '<true/>' ret "
           "L:o 'length' 1 $value 'hasOwnProperty' call if:a $value 1 $this '_objectToXML' call ret "
           "L:a $value 1 $this '_arrayToXML' call ret");
    Define(a, ei, "_arrayToXML", {"obj"},
           "'<array>' >r1 0 >r2 L:next r2 $obj .length < ! if:done r1" + property +
               "$obj r2 getMember 1 $this '_toXML' call + '</property>' + >r1 r2 increment >r2 jmp:next "
               "L:done r1 '</array>' + ret");
    Define(a, ei, "_objectToXML", {"obj"},
           "'<object>' >r1 $obj enumerateObject L:next dup null == if:done >r2 r1" + property +
               "$obj r2 getMember 1 $this '_toXML' call + '</property>' + >r1 jmp:next "
               "L:done pop r1 '</object>' + ret");
    // The values of args from index first on.
    Define(a, ei, "_argumentsToXML", {"args", "first"},
           "'<arguments>' >r1 $first >r2 L:next r2 $args .length < ! if:done "
           "r1 $args r2 getMember 1 $this '_toXML' call + >r1 r2 increment >r2 jmp:next "
           "L:done r1 '</arguments>' + ret");
    Define(a, ei, "_toJS", {"value"},
           "$value typeOf >r1 r1 'string' == if:s r1 'object' == if:o $value '' + ret "
           "L:s '\"' $value 1 $this '_unescapeXML' call 1 $this '_jsQuoteString' call + '\"' + ret "
           "L:o $value $Array instanceOf if:a '({' >r2 0 >r3 $value enumerateObject "
           "L:on dup null == if:od >r4 r3 ! if:first r2 ',' + >r2 L:first "
           "r2 r4 + ':' + $value r4 getMember 1 $this '_toJS' call + >r2 1 >r3 jmp:on L:od pop r2 '})' + ret "
           "L:a '[' >r2 0 >r3 L:an r3 $value .length < ! if:ad r3 0 == if:af r2 ',' + >r2 "
           "L:af r2 $value r3 getMember 1 $this '_toJS' call + >r2 r3 increment >r3 jmp:an L:ad r2 ']' + ret");
    // An element of the exchange format back to a value. A string's text is taken as the parser decoded
    // it: decoding it once more would turn a movie's own "&lt;" into "<".
    Define(a, ei, "_toAS", {"node"},
           "$node .nodeName >r1 r1 'number' == if:n r1 'string' == if:s r1 'false' == if:f r1 'true' == if:t "
           "r1 'null' == if:nl r1 'object' == if:o r1 'array' == if:a r1 'class' == if:c undefined ret "
           "L:n $node .firstChild .nodeValue toNumber ret "
           "L:s $node .firstChild >r2 r2 null == if:se r2 .nodeValue ret L:se '' ret "
           "L:f false ret L:t true ret L:nl null ret "
           "L:o 0 makeObject >r2 jmp:fill L:a 0 makeArray >r2 "
           "L:fill $node .firstChild >r3 L:next r3 null == if:done r3 .nodeName 'property' == ! if:skip "
           "r2 r3 .attributes .id r3 .firstChild 1 $this '_toAS' call set L:skip r3 .nextSibling >r3 jmp:next "
           "L:done r2 ret L:c $node .firstChild .nodeValue getVariable ret");
    Define(a, ei, "_argumentsToAS", {"node"},
           "0 makeArray >r1 $node .firstChild >r2 L:next r2 null == if:done "
           "r2 1 $this '_toAS' call 1 r1 'push' call pop r2 .nextSibling >r2 jmp:next L:done r1 ret");
    // A request of the container: method called on instance with the request's arguments; the result in the
    // container's language when it asks for "javascript", else in the exchange format.
    Define(a, ei, "_callIn", {"instance", "method", "request"},
           "0 'XML' newf >r1 r1 'ignoreWhite' true set $request 1 r1 'parseXML' call pop r1 .firstChild >r2 "
           "0 makeArray >r4 r2 null == if:call r2 .firstChild >r3 "
           "L:find r3 null == if:call r3 .nodeName 'arguments' == if:found r3 .nextSibling >r3 jmp:find "
           "L:found r3 1 $this '_argumentsToAS' call >r4 "
           "L:call r4 $instance 2 $method 'apply' call >r5 "
           "r2 null == if:xml r2 .attributes .returntype 'javascript' == if:js "
           "L:xml r5 1 $this '_toXML' call ret L:js r5 1 $this '_toJS' call ret");
    // A call to the container: first as script text of its own language, then, when that gives nothing,
    // as an invoke request; the reply is read in the exchange format.
    Define(a, ei, "call", {"name"},
           "@available ! if:none 0 $this '_initJS' call pop 0 $this '_objectID' call >r1 'try~{~' >r2 "
           "r1 null == if:noid1 r2 r1 + '.SetReturnValue(' + >r2 L:noid1 r2 '__tavro__toXML(' + $name + '(' + >r2 "
           "1 >r3 L:an r3 $arguments .length < ! if:ad r3 1 == if:first r2 ',' + >r2 "
           "L:first r2 $arguments r3 getMember 1 $this '_toJS' call + >r2 r3 increment >r3 jmp:an "
           "L:ad r2 '))~' + >r2 r1 null == if:noid2 r2 ')' + >r2 L:noid2 r2 ';~}~catch~(e)~{~' + >r2 "
           "r1 null == if:noid3 r2 r1 + '.SetReturnValue(\"<undefined/>\");' + >r2 jmp:closed "
           "L:noid3 r2 '\"<undefined/>\";' + >r2 L:closed r2 '~}' + 1 $this '_evalJS' call >r4 "
           "r4 null == ! if:reply '<invoke~name=\"' $name + '\"~returntype=\"xml\">' + "
           "1 $arguments 2 $this '_argumentsToXML' call + '</invoke>' + 1 $this '_callOut' call >r4 "
           "r4 null == if:none L:reply 0 'XML' newf >r5 r5 'ignoreWhite' true set r4 1 r5 'parseXML' call pop "
           "r5 .firstChild 1 $this '_toAS' call ret L:none null ret");
    Body add;
    add.W("$method typeOf 'undefined' == if:no @available ! if:no 0 $this '_initJS' call pop 'ei' $this defineLocal")
        .F({"request"}, "$request $method $instance 3 $ei '_callIn' call ret")
        .W("$name 2 $this '_addCallback' call >r1 r1 ! if:done 0 $this '_objectID' call >r2 r2 null == if:done "
           "'__tavro__addCallback(' r2 + ',~\"' + $name + '\");' + 1 $this '_evalJS' call pop "
           "L:done r1 ret L:no false ret");
    Define(a, ei, "addCallback", {"name", "instance", "method"}, add);
}

void WriteErrors(ActionAssembler& a) {
    EmitWords(a, "$Error .prototype 'name' 'Error' set $Error .prototype 'message' 'Error' set");
    Define(a, "$Error .prototype", "toString", {}, "@message ret");
    EmitWords(a, "'EvalError,ReferenceError,SyntaxError,TypeError,URIError' 1 'AsSetupError' callf pop");
}

}  // namespace

void WriteScriptConstructors(ActionAssembler& a) {
    Define(a, "$_global", "Color", {"target"}, std::string("^target $target set") + kHideAll);
    Define(a, "$_global", "NetConnection", {},
           "^isConnected false set $this 1" + Native(2100, 200) + "'call' call pop" + kHideAll);
    // The stream asks its connection for a stream id; the answer comes to a result object that reaches
    // the stream through the constructor's locals.
    Body netStream;
    netStream.W("'ns' $this defineLocal $connection $this 2" + Native(2101, 200) + "'call' call pop");
    netStream.W("'res' 0 makeObject defineLocal $res 'onResult'")
        .F({"streamId"}, "$streamId $ns 2" + Native(2101, 201) + "'call' call pop")
        .W("set $res 'onStatus'")
        .F({"info"}, "$info 1 $ns 'onStatus' call pop")
        .W("set $res 'createStream' 2 $connection 'call' call pop");
    Define(a, "$_global", "NetStream", {"connection"}, netStream);
    Define(a, "$_global", "ContextMenuItem", {"caption", "onSelect", "separatorBefore", "enabled", "visible"},
           "^caption $caption set ^onSelect $onSelect set" + Defaulted("separatorBefore", "false") +
               Defaulted("enabled", "true") + Defaulted("visible", "true"));
    Define(a, "$_global", "ContextMenu", {"onSelect"},
           "^onSelect $onSelect set ^builtInItems" + BuiltInItems("true") + "set ^customItems 0 'Array' newf set");
    const char* const storeMessage = "$message undefined strictEquals if:end ^message $message set L:end";
    Define(a, "$_global", "Error", {"message"}, storeMessage);
    // Each named class: a constructor that keeps its message, whose prototype is an Error of that name.
    Body setup;
    setup.W("',' 1 $list 'split' call >r1 0 >r2 L:name r2 r1 .length < ! if:done r1 r2 getMember >r3 $_global r3")
        .F({"message"}, storeMessage)
        .W("set $_global r3 getMember 'prototype' 0 'Error' newf set $_global r3 getMember .prototype >r4 "
           "r4 'name' r3 set r4 'message' r3 set r2 increment >r2 jmp:name L:done");
    Define(a, "$_global", "AsSetupError", {"list"}, setup);
}

void WriteScriptMembers(ActionAssembler& a) {
    WriteMovieClip(a);
    WriteLoaders(a);
    WriteStyleSheet(a);
    WriteNetStream(a);
    WriteMediaHelpers(a);
    WriteSystem(a);
    WriteContextMenus(a);
    WriteExternalInterface(a);
    WriteErrors(a);
}

}  // namespace tvx::builder
