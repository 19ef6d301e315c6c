// SPDX-License-Identifier: GPL-3.0-or-later
// The HLS tests' names for the shared HLS station (tests/support), which
// the window's tests use as well.
#ifndef TOLVERA_TESTS_AUDIO_HLS_HLS_STATION_H
#define TOLVERA_TESTS_AUDIO_HLS_HLS_STATION_H

#include "tolvera/testing/hls_station.h"

namespace tolvera::audio_tests {

using tolvera::testing::hls_segment;
using tolvera::testing::HlsStation;
using tolvera::testing::id3_text_tag;
using tolvera::testing::kAesIvAttribute;
using tolvera::testing::kFmp4Aac;
using tolvera::testing::kPackedAac;
using tolvera::testing::kTsAac22k05;
using tolvera::testing::kTsAac44k1;
using tolvera::testing::kTsAesIv;
using tolvera::testing::kTsAesSequence;
using tolvera::testing::kTsMp3;
using tolvera::testing::StationSegment;
using tolvera::testing::with_id3;
using tolvera::testing::without_id3;

}  // namespace tolvera::audio_tests

#endif
