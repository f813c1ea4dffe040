// Local storage: AMF0 encoding and decoding of a 1 MB nested graph beside nlohmann-json writing and
// parsing the equivalent JSON document (a sense of scale; goal: decoding into script objects within 3x of
// the JSON parse), and a shared object's flush of 10 KB and 1 MB with the sync and rename included
// (median and 99th percentile; goal: 10 KB under 10 ms median).
#include <benchmark/benchmark.h>
#include <stdlib.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "PeerTiming.h"
#include "net/SecurityContext.h"
#include "player/CorePlayer.h"
#include "remote/AmfCodec.h"
#include "remote/SettingsStore.h"
#include "remote/SharedObjectList.h"
#include "script/ScriptObject.h"

namespace {

using tvx::ScriptObject;
using tvx::ScriptValue;

struct Booted {
    tvx::CorePlayer player;
    tvx::SecurityContext context{tvx::SecurityContext::kLocalTrusted};
    Booted() {
        player.currentContext = &context;
        player.GetGlobalObject(true);
    }
    ~Booted() {
        player.currentContext = nullptr;
        context.SetGlobalObject(nullptr);
    }
};

// Records of a number, a name, a list of tags, a point and one of 50 shared groups; the JSON document
// holds the same, with each group written out where the graph refers to it.
void BuildGraph(tvx::CorePlayer* p, int records, ScriptValue* out, nlohmann::json* json) {
    out->ReplaceWithNewArray(p);
    ScriptObject* list = out->GetObjectPointer();
    *json = nlohmann::json::array();
    // The groups are held by an array on this stack, where the collector sees them.
    ScriptValue groupList;
    groupList.ReplaceWithNewArray(p);
    std::vector<ScriptObject*> groups(50);
    std::vector<nlohmann::json> jsonGroups(50);
    for (int g = 0; g < 50; ++g) {
        ScriptValue group;
        group.ReplaceWithNewObject(p);
        groups[g] = group.GetObjectPointer();
        groupList.GetObjectPointer()->PushElement(group, 0);
        std::string label = "group-" + std::to_string(g);
        ScriptValue v;
        v.SetString(p, label.c_str(), 8);
        groups[g]->SetMemberByName("label", v, 0);
        groups[g]->SetNumberMember("weight", g * 1.5);
        jsonGroups[g] = {{"label", label}, {"weight", g * 1.5}};
        group.Clear();
    }
    for (int i = 0; i < records; ++i) {
        ScriptValue record, tags, point, text;
        record.ReplaceWithNewObject(p);
        ScriptObject* r = record.GetObjectPointer();
        r->SetNumberMember("id", i);
        std::string name = "record number " + std::to_string(i) + " of the benchmark";
        text.SetString(p, name.c_str(), 8);
        r->SetMemberByName("name", text, 0);
        tags.ReplaceWithNewArray(p);
        nlohmann::json jsonTags = nlohmann::json::array();
        for (int t = 0; t < 4; ++t) {
            std::string tag = "tag" + std::to_string((i + t) % 97);
            ScriptValue tv;
            tv.SetString(p, tag.c_str(), 8);
            tags.GetObjectPointer()->PushElement(tv, 0);
            jsonTags.push_back(tag);
        }
        r->SetMemberByName("tags", tags, 0);
        point.ReplaceWithNewObject(p);
        point.GetObjectPointer()->SetNumberMember("x", i * 0.25);
        point.GetObjectPointer()->SetNumberMember("y", -i * 0.5);
        r->SetMemberByName("at", point, 0);
        r->SetMemberByName("group", ScriptValue::Pointer(groups[i % 50], ScriptValue::kTagObject), 0);
        list->PushElement(record, 0);
        json->push_back({{"id", i},
                         {"name", name},
                         {"tags", jsonTags},
                         {"at", {{"x", i * 0.25}, {"y", -i * 0.5}}},
                         {"group", jsonGroups[i % 50]}});
        record.Clear();
        tags.Clear();
        point.Clear();
    }
    groupList.Clear();
}

std::vector<uint8_t> Encode(tvx::CorePlayer* p, ScriptValue value) {
    tvx::AmfCodec codec;
    codec.InitWriter(p, false);
    tvx::AmfSlot slot;
    slot.value.InitCopy(value);
    codec.Transfer(&slot, true);
    return std::vector<uint8_t>(codec.buffer.data, codec.buffer.data + codec.buffer.position);
}

void AmfBesideJson(benchmark::State& state) {
    Booted b;
    ScriptValue graph;
    nlohmann::json json;
    // About 1 MB of AMF0.
    BuildGraph(&b.player, 7000, &graph, &json);
    std::vector<uint8_t> image = Encode(&b.player, graph);
    std::string text = json.dump();
    double encode = 0, decode = 0, dump = 0, parse = 0;
    size_t checked = 0;
    for (auto _ : state) {
        auto t0 = std::chrono::steady_clock::now();
        std::vector<uint8_t> again = Encode(&b.player, graph);
        encode += tvx::SecondsSince(t0);
        checked += again.size() == image.size();
        t0 = std::chrono::steady_clock::now();
        {
            tvx::AmfCodec reader;
            reader.InitReader(image.data(), static_cast<int32_t>(image.size()), &b.player, false);
            tvx::AmfSlot slot;
            reader.Transfer(&slot, true);
            checked += !reader.buffer.error;
        }
        decode += tvx::SecondsSince(t0);
        t0 = std::chrono::steady_clock::now();
        std::string dumped = json.dump();
        dump += tvx::SecondsSince(t0);
        t0 = std::chrono::steady_clock::now();
        nlohmann::json parsed = nlohmann::json::parse(dumped);
        parse += tvx::SecondsSince(t0);
        checked += parsed.size() == json.size();
    }
    double n = static_cast<double>(state.iterations());
    double mb = static_cast<double>(image.size()) / 1e6, jsonMb = static_cast<double>(text.size()) / 1e6;
    state.counters["amf_bytes"] = static_cast<double>(image.size());
    state.counters["json_bytes"] = static_cast<double>(text.size());
    state.counters["encode_MBps"] = mb * n / encode;
    state.counters["decode_MBps"] = mb * n / decode;
    state.counters["json_dump_MBps"] = jsonMb * n / dump;
    state.counters["json_parse_MBps"] = jsonMb * n / parse;
    // The same document both ways: time to time.
    state.counters["encode_ratio_to_dump"] = encode / dump;
    state.counters["decode_ratio_to_parse"] = decode / parse;
    if (checked != 3 * static_cast<size_t>(n)) state.SkipWithError("a round produced a different image");
    graph.Clear();
}
BENCHMARK(AmfBesideJson)->Iterations(10)->Unit(benchmark::kMillisecond);

// A flush as a movie's flush() does it: the image is built and compared, the limit asked, the file written
// to a temporary file, synced and renamed over the old one, the folder synced.
void SharedObjectFlush(benchmark::State& state) {
    std::string home = (std::filesystem::temp_directory_path() / "tvx-bench-XXXXXX").string();
    if (mkdtemp(home.data()) == nullptr) {
        state.SkipWithError("no temporary folder");
        return;
    }
    setenv("XDG_DATA_HOME", (home + "/data").c_str(), 1);
    setenv("XDG_CONFIG_HOME", (home + "/config").c_str(), 1);
    {
        Booted b;
        ScriptValue so;
        so.ReplaceWithNewObject(&b.player);
        tvx::SharedObject* record = b.player.sharedObjects->Create(so.GetObjectPointer());
        record->name = "bench";
        record->filePath = home + "/data/bench.sol";
        record->domainFolder = home + "/data";
        record->context = &b.context;
        record->flags = tvx::SharedObject::kStoredOnDisk | tvx::SharedObject::kLocal;
        record->CreateDataObject();
        // No limit: the flush of 1 MB is measured, not refused.
        ScriptValue noLimit;
        noLimit.SetNumber(-2, &b.player);
        b.player.settingsStore->SetSetting(&b.context, "klimit", noLimit, true);
        std::string chunk(static_cast<size_t>(state.range(0)) - 64, 'x');
        std::vector<double> ms;
        int round = 0;
        for (auto _ : state) {
            // Each round changes one character, so every flush writes.
            chunk[0] = static_cast<char>('a' + round++ % 26);
            ScriptValue v;
            v.SetString(&b.player, chunk.c_str(), 8);
            record->Data()->SetMemberByName("text", v, 0);
            auto t0 = std::chrono::steady_clock::now();
            if (record->SaveLocal(false) != 1) state.SkipWithError("the flush failed");
            double t = tvx::SecondsSince(t0) * 1e3;
            ms.push_back(t);
            state.SetIterationTime(t / 1e3);
        }
        std::sort(ms.begin(), ms.end());
        state.counters["median_ms"] = ms[ms.size() / 2];
        state.counters["p99_ms"] = ms[std::min(ms.size() - 1, ms.size() * 99 / 100)];
        state.counters["goal_ms"] = 10;
        b.player.sharedObjects->DeleteAll();
        so.Clear();
    }
    std::error_code ignored;
    std::filesystem::remove_all(home, ignored);
}
BENCHMARK(SharedObjectFlush)->Arg(10 * 1024)->Arg(1024 * 1024)->Iterations(100)->UseManualTime()->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
