// parseXML of a 1 MB document beside libxml2 building a tree (xmlReadMemory) and expat parsing with
// empty callbacks, the same bytes in the same run; the UTF-16 tokenizer alone beside expat; toString
// beside libxml2's xmlDocDumpMemory. Each side runs in turn in blocks and the ratio of the medians is
// reported, so that load on the shared machine falls on both alike.
#include <benchmark/benchmark.h>
#include <expat.h>
#include <libxml/parser.h>
#include <libxml/tree.h>

#include <string>
#include <vector>

#include "PeerTiming.h"
#include "core/GarbageCollector.h"
#include "core/ScriptString.h"
#include "core/TextEncoding.h"
#include "core/WideBuffer.h"
#include "net/XmlNode.h"
#include "net/XmlTokenizer.h"
#include "player/CorePlayer.h"

namespace {

// About 1 MB: elements with attributes, text with named and numeric references, CDATA sections.
const std::string& Document() {
    static const std::string text = [] {
        std::string s = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<catalog>\n";
        for (int i = 0; s.size() < (1 << 20); ++i) {
            std::string n = std::to_string(i);
            s += "  <item id=\"i" + n + "\" kind=\"book\" price=\"" + std::to_string(i % 97) + ".50\">\n";
            s += "    <title lang=\"en\">Title number " + n + " &amp; its &lt;sequel&gt;</title>\n";
            s += "    <note>Caf&#233; &#x263A; na&#239;ve &quot;quoted&quot; text, line " + n + "</note>\n";
            s += "    <raw><![CDATA[if (a < b && c > d) { return \"x\"; }]]></raw>\n";
            s += "    <empty flag=\"yes\"/>\n  </item>\n";
        }
        s += "</catalog>\n";
        return s;
    }();
    return text;
}

struct Rig {
    tvx::CorePlayer player;
    // The source and the printed document stay reachable for the collector through this root.
    tvx::ScriptString* source = nullptr;
    tvx::XmlDocument* printed = nullptr;
    tvx::CollectorRoot root{player.GetCollector(), &source, sizeof source + sizeof printed};
    std::vector<uint16_t> units;
    Rig() {
        const std::string& d = Document();
        uint16_t* u = tvx::Utf8ToUtf16(d.c_str());
        int32_t n = 0;
        while (u[n] != 0) ++n;
        units.assign(u, u + n + 1);
        source = tvx::ScriptString::Create(player.GetCollector(), u, n, false);
        tvx::FreeMemory(u);
    }
};

Rig& TheRig() {
    static Rig* rig = new Rig();
    return *rig;
}

tvx::XmlDocument* ParseOurs(Rig& rig) {
    tvx::XmlDocument* d = tvx::XmlDocument::Create(&rig.player, nullptr, nullptr);
    tvx::XmlParser(d, rig.source);
    return d;
}

void Libxml2Tree() {
    const std::string& d = Document();
    xmlDocPtr doc = xmlReadMemory(d.data(), static_cast<int>(d.size()), "bench.xml", nullptr, XML_PARSE_NONET);
    benchmark::DoNotOptimize(doc);
    xmlFreeDoc(doc);
}

void ExpatEmpty() {
    const std::string& d = Document();
    XML_Parser p = XML_ParserCreate(nullptr);
    XML_SetElementHandler(p, [](void*, const XML_Char*, const XML_Char**) {}, [](void*, const XML_Char*) {});
    XML_SetCharacterDataHandler(p, [](void*, const XML_Char*, int) {});
    benchmark::DoNotOptimize(XML_Parse(p, d.data(), static_cast<int>(d.size()), 1));
    XML_ParserFree(p);
}

// The parse makes garbage for the collector; a collection every few parses keeps the heap the same size
// in every round, and is timed with the parses it belongs to.
template <class Peer>
void ParseBesidePeer(benchmark::State& state, Peer peer) {
    Rig& rig = TheRig();
    int rounds = 0;
    tvx::MeasureBesidePeer<1>(
        state,
        [&] {
            benchmark::DoNotOptimize(ParseOurs(rig));
            if (++rounds % 4 == 0) rig.player.GetCollector()->Collect();
        },
        peer);
}

void ParseXml(benchmark::State& state) {
    ParseBesidePeer(state, Libxml2Tree);
    state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(Document().size()));
}

void ParseXmlBesideExpat(benchmark::State& state) { ParseBesidePeer(state, ExpatEmpty); }

void Tokenizer16(benchmark::State& state) {
    Rig& rig = TheRig();
    tvx::MeasureBesidePeer<1>(
        state,
        [&] {
            tvx::XmlTokenizer16 t;
            t.Init(rig.units.data(), 8, false, 0);
            tvx::XmlToken16 token;
            int tokens = 0;
            while (t.NextToken(&token) == 0) ++tokens;
            benchmark::DoNotOptimize(tokens);
        },
        ExpatEmpty);
    state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(Document().size()));
}

void ToString(benchmark::State& state) {
    Rig& rig = TheRig();
    tvx::XmlDocument* ours = rig.printed = ParseOurs(rig);
    const std::string& d = Document();
    xmlDocPtr theirs = xmlReadMemory(d.data(), static_cast<int>(d.size()), "bench.xml", nullptr, XML_PARSE_NONET);
    tvx::MeasureBesidePeer<1>(
        state,
        [&] {
            tvx::WideBuffer out(128);
            ours->WriteXml(&out);
            benchmark::DoNotOptimize(out.length);
        },
        [&] {
            xmlChar* text = nullptr;
            int size = 0;
            xmlDocDumpMemory(theirs, &text, &size);
            benchmark::DoNotOptimize(size);
            xmlFree(text);
        });
    xmlFreeDoc(theirs);
}

}  // namespace

BENCHMARK(ParseXml)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(ParseXmlBesideExpat)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(Tokenizer16)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(ToString)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK_MAIN();
