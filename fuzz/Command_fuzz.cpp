// Feeds client bytes to every message class. The first byte picks the class
// (by channel and direction, as a receiver would), the rest is the message;
// whatever parses is read through every accessor and written again.
#include <cstddef>
#include <cstdint>
#include <string>

#include "ClientCodecsHolder.h"
#include "CodecIndex.h"
#include "CodecNegotiator.h"
#include "DeviceEvent.h"
#include "MediaMessages.h"
#include "ServerCodecsHolder.h"
#include "SessionMessages.h"

namespace {

// Routes each input by its first byte to one message class and parses the remaining bytes with it.
// Most classes go through Reparse, which serializes a parsed message and parses the result; codec
// lists, device events and audio packets have readers of their own that go deeper. Bytes read are
// summed into this volatile, so the compiler cannot drop the reads. No result is compared: a run
// shows faults through crashes or sanitizer reports.
volatile size_t g_sink = 0;

// Reading every byte makes a part whose pointer or size reaches outside the message visible to a
// memory checker.
void Touch(const tarn::BinaryPart& part) {
    size_t sum = part.size;
    for (size_t i = 0; i < part.size; ++i) {
        sum += part.data[i];
    }
    g_sink = g_sink + sum;
}

// The accessors are called even when Parse failed, so a message class must keep them usable after
// refused input. The second index varies with the input length.
template <class T>
bool ParseAndTouch(T& message, const uint8_t* data, size_t size) {
    const bool parsed = message.Parse(data, size);
    Touch(message.GetBinaryPart());
    Touch(message.GetBinaryPart(size / 2));
    return parsed;
}

// Classes that can write themselves again from what they read.
template <class T>
void Reparse(const uint8_t* data, size_t size) {
    T message;
    if (ParseAndTouch(message, data, size)) {
        message.Serialize();
        T again;
        // The outcome is not checked; the point is that the class can read its own output without
        // crashing.
        again.Parse(message.GetData(), message.GetSize());
    }
}

void ReadDeviceEvent(const uint8_t* data, size_t size) {
    tarn::DeviceEvent event;
    if (!ParseAndTouch(event, data, size)) {
        return;
    }
    for (const tarn::DeviceEvent::Entry& entry : event.GetEntries()) {
        for (const tarn::DeviceEvent::DataElement& element : entry.data) {
            vemo::JSONParser::Element* pValue = nullptr;
            uint64_t flags = 0;
            int64_t time = 0;
            element.Get(&pValue, flags, time);
            tarn::DeviceEvent::Pose pose;
            // The value starts as null and the result of Get is not tested, so FromJson has to
            // cope with null.
            if (pose.FromJson(pValue)) {
                // Scoped to the loop body, so the node is released before the event whose parser
                // made it.
                vemo::VemoInterfacePtr_T<vemo::JSONParser::Node> node;
                pose.ToJson(event.GetParser(), &node);
            }
        }
    }
    event.Serialize();
}

void ReadCodecs(const uint8_t* data, size_t size) {
    tarn::CodecsUpdate update;
    if (!ParseAndTouch(update, data, size)) {
        return;
    }
    vemo::VemoInterfacePtr_T<tarn::ServerCodecsHolder> server;
    tarn::CreateServerCodecsHolder(&server);
    server->FromJson(update.GetRoot());
    tarn::CodecsUpdate again(server);
    // The same object is also the shape of a hello's "Codecs" option.
    vemo::VemoInterfacePtr_T<tarn::ClientCodecsHolder> client;
    tarn::CreateClientCodecsHolder(&client);
    client->FromJson(update.GetRoot());
    g_sink = g_sink + tarn::CodecListToJsonString(client->m_videoCodecs).size();

    // Negotiation over what the client sent, as two clients, against fixed server lists.
    tarn::CodecsDescription video;
    video.m_serverCodecs = {tarn::CodecConfigPtr(new tarn::VideoCodecConfig(tarn::kCodecIdAvc)),
                            tarn::CodecConfigPtr(new tarn::VideoCodecConfig(tarn::kCodecIdHevc))};
    // The second client's list comes from the same JSON read as a server description, so the two
    // can differ. The audio call below passes one list twice.
    tarn::CodecNegotiator::Negotiate({client->m_videoCodecs, server->m_videoCodecs.m_availableCodecs}, video);
    tarn::CodecsDescription audio;
    audio.m_serverCodecs = {tarn::CodecConfigPtr(new tarn::AudioCodecConfig(tarn::kCodecIdAac, 44100)),
                            tarn::CodecConfigPtr(new tarn::AudioCodecConfig(tarn::kCodecIdOpus, 48000))};
    tarn::CodecNegotiator::Negotiate({client->m_audioCodecs, client->m_audioCodecs}, audio);
}

// Kept apart from Reparse because the packet has an accessor of its own to read.
void ReadAudioData(const uint8_t* data, size_t size) {
    tarn::AudioData audio;
    if (ParseAndTouch(audio, data, size)) {
        Touch(audio.GetPacket());
        audio.Serialize();
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size == 0) {
        return 0;
    }
    const uint8_t selector = data[0];
    ++data;
    --size;
    // Cases 0 to 15 are listed and 16 falls to the default; a selector of 34 gives 0, a
    // StartRequest. A new case needs a larger modulus, which also changes the class that saved
    // inputs reach.
    switch (selector % 17) {
        case 0: Reparse<tarn::StartRequest>(data, size); break;
        case 1: Reparse<tarn::Message>(data, size); break;
        case 2: Reparse<tarn::UpdateRequest>(data, size); break;
        case 3: Reparse<tarn::StatLatency>(data, size); break;
        case 4: Reparse<tarn::ServerStat>(data, size); break;
        case 5: ReadCodecs(data, size); break;
        case 6: Reparse<tarn::TrackableDeviceCaps>(data, size); break;
        case 7: Reparse<tarn::TrackableDeviceDisconnected>(data, size); break;
        case 8: Reparse<tarn::VideoInit>(data, size); break;
        case 9: Reparse<tarn::VideoData>(data, size); break;
        case 10: Reparse<tarn::CursorData>(data, size); break;
        case 11: Reparse<tarn::VideoInitAck>(data, size); break;
        case 12: Reparse<tarn::AudioInit>(data, size); break;
        case 13: ReadAudioData(data, size); break;
        case 14: Reparse<tarn::AudioInitAck>(data, size); break;
        case 15: ReadDeviceEvent(data, size); break;
        default: {
            // Bare commands: the opcode alone matters, any JSON is ignored.
            tarn::Message bare;
            ParseAndTouch(bare, data, size);
            break;
        }
    }
    return 0;
}
