// The script side of NetStream (native class 2101): construction and the stream id, the commands the
// class's methods send, the read-only properties, the status events, and the commands the server sends
// on the stream (answers to the stream's responders, its status events and its calls).
#include <cmath>
#include <cstring>
#include <string>
#include <vector>

#include "core/CString.h"
#include "core/ValueArray.h"
#include "net/SecurityScope.h"
#include "player/CorePlayer.h"
#include "remote/AmfCodec.h"
#include "remote/MessageBuffer.h"
#include "remote/NetConnection.h"
#include "remote/NetStream.h"
#include "script/NativeCall.h"
#include "script/ScriptEvents.h"
#include "script/ScriptObject.h"

namespace tvx {

namespace {

// Bounds what one message can make DecodedValues allocate: of a message with 70 values the first
// 64 are kept and the rest is never read.
constexpr int32_t kMaxValues = 64;
// Given as the setter index of every property below. Native returns at once for it, so an
// assignment from script changes nothing.
constexpr int32_t kIgnoredSetter = 1000;

struct PropertyEntry {
    const char* name;
    int32_t index;
};
// Each index must have its case in Native's switch and lie in 300..313, the range Native takes for
// property reads.
constexpr PropertyEntry kProperties[] = {{"time", 300},          {"currentFps", 301},   {"bufferTime", 302},
                                         {"bufferLength", 303},  {"liveDelay", 304},    {"bytesLoaded", 305},
                                         {"bytesTotal", 306},    {"decodedFrames", 307}, {"videocodec", 311},
                                         {"audiocodec", 313}};

uint32_t PointerWord(const void* p) { return static_cast<uint32_t>(reinterpret_cast<uintptr_t>(p)); }

// Transfer works in both directions: a codec set up with InitWriter appends the value, one set up
// with InitReader fills the slot. The order of the Write calls is therefore the order of the
// values in the message.
void WriteValue(AmfCodec* codec, ScriptValue value) {
    AmfSlot slot;
    slot.value.InitCopy(value.Resolved());
    codec->Transfer(&slot, false);
}

void WriteText(AmfCodec* codec, CorePlayer* player, const char* text) {
    AmfSlot slot;
    slot.value.SetString(player, text, player->CurrentVersion());
    codec->Transfer(&slot, false);
}

void WriteNumber(AmfCodec* codec, CorePlayer* player, double n) {
    AmfSlot slot;
    slot.value.SetNumber(n, player);
    codec->Transfer(&slot, false);
}

void WriteNull(AmfCodec* codec) {
    AmfSlot slot;
    slot.value.SetNull();
    codec->Transfer(&slot, false);
}

// Copies the written bytes out, because the callers' codec is a local that ends with them. The new
// message is the receiver's to delete. It is null when the codec failed or the message got no
// memory, and the callers hand that null on to SendCommand unchecked.
MessageBuffer* MessageOf(const AmfCodec& codec) {
    if (codec.buffer.error) return nullptr;
    auto* m = new MessageBuffer(static_cast<uint32_t>(codec.buffer.position));
    if (!m->Data()) {
        delete m;
        return nullptr;
    }
    std::memcpy(m->Data(), codec.buffer.data, static_cast<size_t>(codec.buffer.position));
    m->SetLength(static_cast<uint32_t>(codec.buffer.position));
    return m;
}

// The AMF0 values of a message, kept where the collector sees them while the caller works.
class DecodedValues {
public:
    DecodedValues(CorePlayer* player, const uint8_t* data, uint32_t length) : held_(player->GetCollector()) {
        AmfCodec reader;
        reader.InitReader(data, static_cast<int32_t>(length), player, false);
        // Ends at the end of the data, at the first value that fails to decode, or at kMaxValues.
        // The values before a damaged one stay usable, so callers check Size() and not an error
        // flag.
        while (!reader.buffer.error && reader.buffer.position < reader.buffer.limit &&
               static_cast<int32_t>(values_.size()) < kMaxValues) {
            auto* slot = new AmfSlot;
            reader.Transfer(slot, false);
            if (reader.buffer.error) {
                delete slot;
                break;
            }
            // The slot goes into values_ before the push that may fail, so the destructor frees it
            // either way.
            values_.push_back(slot);
            if (!held_.Push(slot->value.Resolved())) break;
        }
        reader.ClearReferences();
    }
    // Runs before the members are destroyed, so held_ still exists while the slots are deleted.
    ~DecodedValues() {
        for (AmfSlot* s : values_) delete s;
    }
    DecodedValues(const DecodedValues&) = delete;
    DecodedValues& operator=(const DecodedValues&) = delete;
    size_t Size() const { return values_.size(); }
    // The index is not checked here; callers compare it with Size() first.
    ScriptValue At(size_t i) const { return values_[i]->value.Resolved(); }

private:
    ValueArray held_;
    std::vector<AmfSlot*> values_;
};

}  // namespace

// ---- status events ----

void NetStream::SendStatus(const char* code, const char* level, const char* description, const char* details) {
    // Builds the information object and leaves delivery to SendStatusInfo. A null code becomes an
    // empty text and a null level becomes "status", while a null description or details leaves
    // that member out altogether.
    if (!object_ || !player_ || player_->destroying) return;
    ScriptValue info;
    info.ReplaceWithNewObject(player_);
    ScriptObject* o = info.GetObjectPointer();
    if (!o) return;
    player_->AttachClassByName(o, "Object", false);
    SetTextMember(player_, o, "code", code ? code : "");
    SetTextMember(player_, o, "level", level ? level : "status");
    if (description) SetTextMember(player_, o, "description", description);
    if (details) SetTextMember(player_, o, "details", details);
    SendStatusInfo(info);
    info.Clear();
}

void NetStream::SendStatusInfo(ScriptValue info) {
    ScriptObject* self = object_;
    if (!self || !player_ || player_->destroying) return;
    SecurityScope scope;
    scope.EnterForObject(player_, self);
    // The level is read before the handler runs, since the handler receives the same object and
    // could change it.
    bool error = false;
    if (ScriptObject* o = info.Resolved().GetObjectPointer()) {
        ScriptValue level;
        if (player_->GetMemberByName(o, "level", &level, 0, nullptr)) error = ScriptValueText(player_, level) == "error";
    }
    ScriptValue value;
    value.InitCopy(info.Resolved());
    // The object stays while its handler runs, whatever the handler does with its variable.
    AddObjectRef(self);
    // A stream with its own onStatus keeps its errors to itself. Only without that method does an
    // "error" go on to the connection, and any other level is then dropped.
    if (HasScriptMethod(player_, self, "onStatus")) {
        CallScriptEvent(player_, self, "onStatus", &value, 1);
    } else if (error && connection_) {
        connection_->SendStatus(nullptr, nullptr, value);
    }
    ReleaseObjectRef(self);
    value.Clear();
}

// Looks for the method before calling it, so that false means nothing ran and the caller may
// deliver the value elsewhere, as HandleCommand does with errors.
bool NetStream::CallResponder(ScriptObject* object, bool isResult, ScriptValue value) {
    const char* name = isResult ? "onResult" : "onStatus";
    if (!HasScriptMethod(player_, object, name)) return false;
    CallScriptEvent(player_, object, name, &value, 1);
    return true;
}

// ---- commands from the server ----

void NetStream::HandleCommands(int32_t limit) {
    for (int32_t i = 0; i < limit; ++i) {
        // Fetched anew on each turn, because the command handled before may have run script that
        // closed the stream or released its channels.
        MessageChannel* channel = channels_[2];
        MessageBuffer* m = channel ? channel->TakeReceived() : nullptr;
        if (!m) return;
        // Only messages of type 20 are carried out; others are taken off the channel and deleted
        // unread.
        if (m->Type() == 20) HandleCommand(m->Data(), m->Length());
        delete m;
        // Script run by the command can make the stream lose its object or its connection; the
        // remaining commands then have nobody to go to.
        if (!object_ || !connection_) return;
    }
}

void NetStream::HandleCommand(const uint8_t* data, uint32_t length) {
    if (!player_ || !object_ || player_->destroying) return;
    ScriptObject* self = object_;
    AddObjectRef(self);
    {
        SecurityScope scope;
        scope.EnterForObject(player_, self);
        DecodedValues values(player_, data, length);
        // A command is a name, an id and a command object, followed by its arguments. With fewer
        // than three values it is ignored.
        if (values.Size() >= 3) {
            const std::string name = ScriptValueText(player_, values.At(0));
            const ScriptValue idValue = values.At(1);
            double idNumber = idValue.IsNumber() ? ScriptValue::ToNumber(idValue, 0, player_) : 0;
            // Written as a negation so that NaN fails too: -1, NaN and 4294967296 all become 0,
            // and the cast below stays within uint32_t.
            if (!(idNumber >= 0 && idNumber <= 4294967295.0)) idNumber = 0;
            const uint32_t id = static_cast<uint32_t>(idNumber);
            // Servers put null in the command-object place and the information after it, as the
            // connection's commands do: the first object of the two is the information.
            const ScriptValue info =
                !values.At(2).IsObject() && values.Size() > 3 ? values.At(3) : values.At(2);
            if (name == "_result" || name == "_error") {
                // The id is the one Command got from RegisterResponder and sent along with the
                // request. The reference that comes with the responder is released once it has
                // been called.
                ScriptObject* responder = connection_ ? connection_->TakeResponder(id) : nullptr;
                if (responder) {
                    const bool isResult = name == "_result";
                    // An error the responder has no onStatus for goes to the stream's own status
                    // path; a result without an onResult is dropped.
                    if (!CallResponder(responder, isResult, info) && !isResult) SendStatusInfo(info);
                    ReleaseObjectRef(responder);
                }
            } else if (name == "onStatus") {
                SendStatusInfo(info);
                std::string code;
                if (ScriptObject* o = info.GetObjectPointer()) {
                    ScriptValue c;
                    if (player_->GetMemberByName(o, "code", &c, 0, nullptr)) code = ScriptValueText(player_, c);
                }
                // Closes only after the script has seen the status. OfObject is asked again
                // because that handler may have taken the stream away from its object.
                if (code == "NetStream.Publish.BadName" && OfObject(self) == this) Close();
            } else if (connection_) {
                // A call from the server: the name, id and command object are skipped. For example
                // "foo", 5, null, 1, 2 calls foo(1, 2) on the stream's object and is answered with
                // "_result", 5, null and the return value.
                std::vector<ScriptValue> args;
                for (size_t i = 3; i < values.Size(); ++i) args.push_back(values.At(i));
                ScriptValue result;
                const bool found = connection_->CallPathOn(self, name.c_str(), args.data(),
                                                           static_cast<int32_t>(args.size()), &result);
                // Id 0 asks for no answer. The called script may also have destroyed the stream or
                // dropped its connection, so both are checked again before anything is sent.
                if (id != 0 && OfObject(self) == this && connection_) {
                    AmfCodec codec;
                    codec.InitWriter(player_, false);
                    WriteText(&codec, player_, found ? "_result" : "_error");
                    WriteNumber(&codec, player_, id);
                    WriteNull(&codec);
                    if (found) {
                        WriteValue(&codec, result);
                    } else {
                        ScriptValue failure;
                        NetConnection::MakeCallFailedInfo(player_, &failure);
                        WriteValue(&codec, failure);
                        failure.Clear();
                    }
                    codec.ClearReferences();
                    SendCommand(MessageOf(codec));
                }
                result.Clear();
            }
        }
    }
    // Comes after the inner block, so the security scope and the decoded values are gone before
    // the object can be.
    ReleaseObjectRef(self);
}

// Returns true only when a method was called. A first value that is no string, an empty or
// reserved name, or a name the object has no method for gives false.
bool NetStream::InvokeHandler(MessageBuffer* m) {
    if (!player_ || !object_ || player_->destroying) return false;
    ScriptObject* self = object_;
    bool called = false;
    AddObjectRef(self);
    {
        SecurityScope scope;
        scope.EnterForObject(player_, self);
        DecodedValues values(player_, m->Data(), m->Length());
        if (values.Size() >= 1 && values.At(0).IsString()) {
            const std::string name = ScriptValueText(player_, values.At(0));
            bool reserved = name.empty();
            for (const char* r : kReservedHandlers)
                if (EqualsIgnoreCase(name.c_str(), r)) reserved = true;
            if (!reserved && HasScriptMethod(player_, self, name.c_str())) {
                std::vector<ScriptValue> args;
                // A data message carries no id and no command object, so its arguments start right
                // after the name, at 1 and not at 3 as in a command.
                for (size_t i = 1; i < values.Size(); ++i) args.push_back(values.At(i));
                CallScriptEvent(player_, self, name.c_str(), args.data(), static_cast<int32_t>(args.size()));
                called = true;
            }
        }
    }
    ReleaseObjectRef(self);
    return called;
}

// ---- commands from the script ----

void NetStream::Command(NativeCall* call) {
    // The arguments after the stream: the command's name, the responder, then the command's own.
    const int32_t argc = call->argc;
    ScriptValue* args = call->args;
    if (argc < 1) return;
    const bool named = args[0].IsString();
    const std::string name = named ? ScriptValueText(player_, args[0]) : std::string();
    // False for a missing or non-boolean argument whichever value is asked for, so leaving an
    // argument out never counts as passing false.
    auto isBool = [&](int32_t i, bool value) {
        return argc > i && args[i].Resolved().IsBoolean() && (player_->ValueToBoolean(args[i].Resolved()) != 0) == value;
    };
    // A connection to null has no server: play, seek and pause act on the local reader, and every
    // command ends here without being sent.
    if (connection_ && connection_->nullAddress) {
        if (name == "play") {
            if (argc < 3 || !args[2].IsString()) return;
            const std::string file = ScriptValueText(player_, args[2]);
            // Only a number equal to 0 in this place turns the file cache off; a missing argument
            // or another type keeps it on.
            const bool inMemory = argc > 3 && args[3].Resolved().IsNumber() &&
                                  ScriptValue::ToNumber(args[3].Resolved(), 0, player_) == 0;
            call->result.ReplaceWithBool(StartProgressive(file.c_str(), !inMemory));
        } else if (name == "seek" && mode_ == kPlaying) {
            if (argc < 3 || !args[2].Resolved().IsNumber()) return;
            const double ms = ScriptValue::ToNumber(args[2].Resolved(), 0, player_);
            // NaN fails both comparisons, so only values that fit uint32_t reach the cast.
            if (ms >= 0 && ms < 4294967296.0) SeekProgressive(static_cast<uint32_t>(ms));
        } else if (name == "pause" && mode_ == kPlaying) {
            const bool hasFlag = argc > 2 && args[2].Resolved().IsBoolean();
            PauseProgressive(hasFlag, hasFlag && player_->ValueToBoolean(args[2].Resolved()) != 0);
        }
        return;
    }
    if (named) {
        if (name == "play") {
            if (mode_ == kPublishing) Close();
            // Must be worked out before mode_ becomes kPlaying, or the first test could never
            // hold. A stream already playing keeps its time when args[2] is not false and args[5]
            // is not true; a stream that was idle or publishing starts again from 0.
            const bool reset = mode_ != kPlaying || isBool(2, false) || isBool(5, true);
            if (reset) {
                std::lock_guard<std::recursive_mutex> hold(timeLock_);
                time_ = 0;
            }
            mode_ = kPlaying;
            closed_ = false;
            paused_ = 0;
            ApplyBufferTime(bufferTime_, reset);
        } else if (name == "publish") {
            if (mode_ == kPlaying) Close();
            // publish with false stops publishing: the mode becomes kIdle and SetPublishing below
            // receives false.
            mode_ = isBool(2, false) ? kIdle : kPublishing;
            closed_ = false;
            ApplyBufferTime(bufferTime_, true);
            SetPublishing(mode_ == kPublishing);
            {
                std::lock_guard<std::recursive_mutex> hold(timeLock_);
                time_ = 0;
            }
            paused_ = 0;
        } else if (name == "seek") {
            // Only recorded material is reset here. The command itself still goes to the server
            // below, whatever the mode.
            if (mode_ == kPlaying && buffer_.Recorded()) {
                // What was mixed ahead of the old position is not heard after the seek.
                buffer_.SilenceAndReset(true);
                SetTimeResync();
            }
        } else if (name == "pause") {
            if (mode_ == kPlaying) {
                // Kept so that the buffers are silenced only on the change from running to paused.
                // Pausing a paused stream, or resuming, discards nothing.
                const uint8_t was = paused_;
                if (argc > 2 && args[2].Resolved().IsBoolean()) {
                    paused_ = player_->ValueToBoolean(args[2].Resolved()) ? 1 : 0;
                } else {
                    paused_ = paused_ ? 0 : 1;
                }
                if (!was && paused_) {
                    // Silent at once, not once the buffers mixed ahead have played; so is unbuffered sound, not
                    // once what its live outputs queued toward their latency target has played.
                    buffer_.SilenceAndReset(true);
                    FlushLiveOutputs();
                }
                SetTimeResync();
            }
        }
    }
    // The stream's own state has changed by now even if there is no session to send through.
    if (!connection_ || !connection_->session) return;
    AmfCodec codec;
    codec.InitWriter(player_, false);
    WriteValue(&codec, args[0]);
    uint32_t id = 0;
    // Without a responder the id stays 0. Otherwise the server's _result or _error returns this
    // id, and HandleCommand finds the responder by it.
    if (argc > 1 && args[1].Resolved().IsObject()) id = connection_->RegisterResponder(args[1].Resolved().GetObjectPointer());
    WriteNumber(&codec, player_, id);
    WriteNull(&codec);
    // Starts at 2 because the name and the responder have already been written, the responder as
    // its id.
    for (int32_t i = 2; i < argc; ++i) WriteValue(&codec, args[i]);
    codec.ClearReferences();
    SendCommand(MessageOf(codec));
}

void NetStream::Native(NativeCall* call) {
    CorePlayer* player = call->player;
    ScriptObject* self = player->ValueToObject(call->thisValue);
    if (self == nullptr) return;
    const int32_t index = call->methodIndex;
    if (index == 200) {
        // A second construction on an object that already has a stream is ignored, so the first
        // stream is not lost.
        if (call->argc < 1 || OfObject(self) != nullptr) return;
        ScriptObject* owner = player->ValueToObject(call->args[0].Resolved());
        NetConnection* connection = owner ? NetConnection::OfObject(owner) : nullptr;
        if (connection == nullptr) return;
        auto* stream = new NetStream(player, connection, self);
        // Kind, data and finalizer together tie the stream to its object: the checks further down
        // rely on the kind, and Finalize is called with the data word.
        self->nativeKind = kNativeKind;
        self->SetNativeData(PointerWord(stream));
        self->SetNativeFinalizer(&NetStream::Finalize);
        connection->AddStream(stream);
        ScriptObject* proto = self->protoLink.get();
        // The accessors are defined once on the prototype, which all its objects share; finding
        // "time" there shows an earlier construction did it.
        if (proto && !proto->FindPropertyNoCase("time")) {
            for (const PropertyEntry& p : kProperties)
                proto->DefineNativeAccessor(p.name, &NetStream::Native, p.index, kIgnoredSetter, 0);
        }
        return;
    }
    // Script can call these methods on any object, and only this kind says that the native data
    // belongs to a NetStream.
    if (self->nativeKind != kNativeKind || index == kIgnoredSetter) return;
    NetStream* s = OfObject(self);
    if (index >= 300 && index <= 313) {
        if (!s) {
            // An object that has lost its stream reads 0 for most properties, but bufferTime,
            // bufferLength and liveDelay leave the result untouched.
            if (index != 302 && index != 303 && index != 304) call->result.ReplaceWithNumber(0, player);
            return;
        }
        double value = 0;
        switch (index) {
            case 300: value = s->Time(); break;
            case 301: value = s->CurrentFps(); break;
            // Script sees seconds while the stream holds milliseconds: 2500 reads as 2.5. The next
            // two cases convert the same way.
            case 302: value = s->bufferTime_ / 1000.0; break;
            case 303: value = s->BufferLength() / 1000.0; break;
            case 304: value = s->LiveDelayMs() / 1000.0; break;
            case 305: value = static_cast<double>(s->BytesLoaded()); break;
            case 306: value = static_cast<double>(s->BytesTotal()); break;
            case 307: value = s->decodedFrames; break;
            case 311: value = s->videoCodec; break;
            case 313: value = s->audioCodec; break;
            default: return;
        }
        call->result.ReplaceWithNumber(value, player);
        return;
    }
    if (!s) return;
    switch (index) {
        case 201:
            if (call->argc >= 1 && call->args[0].Resolved().IsNumber()) {
                const double id = ScriptValue::ToNumber(call->args[0].Resolved(), 0, player);
                // The fraction is cut off, so 5.7 is passed on as 5. NaN and the infinities become
                // -1, which is outside the valid ids.
                s->SetStreamId(std::isfinite(id) ? std::trunc(id) : -1.0);
            }
            return;
        case 202:
            s->Command(call);
            return;
        case 0:
            s->Close();
            return;
        case 1:
            s->AttachMicrophone(call);
            return;
        case 2:
            s->AttachCamera(call);
            return;
        case 3:
            s->SendData(call);
            return;
        case 4: {
            // Script gives seconds, so 2.5 becomes 2500. A missing argument becomes NaN, which
            // fails every comparison below and so ends at the lowest value.
            double ms = call->argc > 0 ? ScriptValue::ToNumber(call->args[0].Resolved(), 0, player) * 1000.0 : NAN;
            const bool progressive = s->connection_ && s->connection_->nullAddress;
            uint32_t value;
            // Progressive playback never gets less than 100 ms: 0.05 s, a negative time and NaN
            // all give 100. For a server's stream, 0.05 s stays 50, and negative times and NaN
            // give 0.
            if (progressive && !(ms > 100)) {
                value = 100;
            } else if (!(ms > 0)) {
                value = 0;
            } else {
                // Limited before the cast, so that huge or infinite times become 2147483647 ms and
                // do not overflow.
                value = ms >= 2147483647.0 ? 0x7FFFFFFF : static_cast<uint32_t>(ms);
            }
            s->SetBufferTime(value);
            return;
        }
        default:
            return;
    }
}

}  // namespace tvx
