// What of a playing stream the listener has heard by now.
//
// A stream's decoded audio carries events (a tag, a format change), each
// keyed to the frame at which it takes effect; the output says how many of
// the stream's frames have been heard. Joining the two gives an event at
// the moment its first sample reaches the listener rather than when it was
// downloaded or decoded, seconds earlier: the moment a title is to be
// shown or a song is to be cut.
#ifndef TOLVERA_AUDIO_API_HEARD_H
#define TOLVERA_AUDIO_API_HEARD_H

#include <vector>

#include "bass.h"
#include "pcm/pcm_event.h"

namespace tolvera::audio {

// The events of the stream whose first sample has been heard since the
// last call, in order, each once; none while the stream does not play.
// *error is BASS_OK, BASS_ERROR_INIT or BASS_ERROR_HANDLE. Any thread but
// the output's; never waits for the network or a decoder.
std::vector<PcmEvent> take_heard_events(HSTREAM handle, int* error);

}  // namespace tolvera::audio

#endif
