// SPDX-License-Identifier: GPL-3.0-or-later
// What guessing a station's charset costs: the time StationText::learn()
// takes for a new title (on the download thread, once per title the
// station sends), by how many of the station's texts it has seen, beside
// libuchardet alone on the same texts, and what decode() then costs per
// title shown. Titles in GBK, Shift_JIS and Windows-1251, as stations send
// them.
//   build/bench/tags/charset_bench [rounds]
#include <uchardet/uchardet.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "tags/iconv_converter.h"
#include "tags/station_text.h"

namespace {

using namespace tolvera::audio;
using Clock = std::chrono::steady_clock;

std::string encoded(const std::string& utf8, const char* encoding) {
  IconvConverter converter(encoding, "UTF-8");
  return converter.convert(utf8).value_or("");
}

struct Station {
  const char* name;
  const char* encoding;
  std::vector<std::string> titles;  // UTF-8
};

double microseconds_since(Clock::time_point start, size_t count) {
  return std::chrono::duration<double, std::micro>(Clock::now() - start).count() /
         static_cast<double>(count);
}

}  // namespace

int main(int argc, char** argv) {
  const size_t rounds = argc > 1 ? std::strtoul(argv[1], nullptr, 10) : 20;
  const std::vector<Station> stations = {
      {"GBK", "GBK",
       {"周杰伦 - 晴天", "王菲 - 红豆", "陈奕迅 - 十年", "邓紫棋 - 泡沫", "林俊杰 - 江南",
        "张学友 - 吻别", "孙燕姿 - 遇见", "李荣浩 - 李白"}},
      {"Shift_JIS", "SHIFT_JIS",
       {"宇多田ヒカル - First Love", "米津玄師 - Lemon", "あいみょん - マリーゴールド",
        "YOASOBI - 夜に駆ける", "中島みゆき - 糸", "スピッツ - チェリー"}},
      {"Windows-1251", "CP1251",
       {"Кино - Группа крови", "Земфира - Хочешь?", "Любэ - Конь", "ДДТ - Что такое осень",
        "Ария - Беспечный ангел", "Сплин - Выхода нет"}},
  };
  std::printf("%-13s %6s %16s %20s %14s\n", "station", "texts", "learn() us/title",
              "uchardet alone us", "decode() us");
  for (const Station& station : stations) {
    std::vector<std::string> sent;
    for (const std::string& title : station.titles) sent.push_back(encoded(title, station.encoding));
    // learn() per new title, the station's texts growing from one to all.
    Clock::time_point start = Clock::now();
    for (size_t round = 0; round < rounds; ++round) {
      StationText text;
      for (const std::string& title : sent) text.learn(title);
    }
    const double learn = microseconds_since(start, rounds * sent.size());
    // The reference: libuchardet over the same growing texts.
    start = Clock::now();
    for (size_t round = 0; round < rounds; ++round) {
      for (size_t seen = 1; seen <= sent.size(); ++seen) {
        uchardet_t detector = uchardet_new();
        for (size_t i = 0; i < seen; ++i) {
          uchardet_handle_data(detector, sent[i].data(), sent[i].size());
        }
        uchardet_data_end(detector);
        uchardet_delete(detector);
      }
    }
    const double detector = microseconds_since(start, rounds * sent.size());
    StationText text;
    for (const std::string& title : sent) text.learn(title);
    start = Clock::now();
    size_t shown = 0;
    for (size_t round = 0; round < rounds * 10; ++round) {
      for (const std::string& title : sent) shown += text.decode(title).size();
    }
    const double decode = microseconds_since(start, rounds * 10 * sent.size());
    std::printf("%-13s %6zu %16.1f %20.1f %14.2f\n", station.name, sent.size(), learn, detector,
                decode);
    if (shown == 0) return 1;
  }
  return 0;
}
