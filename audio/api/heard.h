// SPDX-License-Identifier: GPL-3.0-or-later
// What of a playing stream the listener has heard by now.
//
// A stream's decoded audio carries events (a tag, a format change), each
// keyed to the frame at which it takes effect; the output says how many of
// the stream's frames have been heard. Joining the two gives an event at
// the moment its first sample reaches the listener rather than when it was
// downloaded or decoded, seconds earlier: the moment a title is to be
// shown or a song is to be cut. The stream keeps the joined state
// (stream/now_playing.h); these bring it up to date.
#ifndef TOLVERA_AUDIO_API_HEARD_H
#define TOLVERA_AUDIO_API_HEARD_H

#include <vector>

#include "bass.h"
#include "output/output.h"
#include "pcm/pcm_event.h"
#include "stream/stream.h"

namespace tolvera::audio {

// Brings what the stream's listener hears up to date with how far output
// (null: none) has played it. Any thread but the output's; never waits
// for the network or a decoder.
NowPlaying::Progress bring_up_to_date(Stream& stream, const Output* output);

// The events of the stream whose first sample has been heard since the
// last call, in order, each once; none while the stream does not play.
// *error is BASS_OK, BASS_ERROR_INIT or BASS_ERROR_HANDLE. As above.
std::vector<PcmEvent> take_heard_events(HSTREAM handle, int* error);

}  // namespace tolvera::audio

#endif
