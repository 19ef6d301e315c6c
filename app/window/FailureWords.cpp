// SPDX-License-Identifier: GPL-3.0-or-later
#include "window/FailureWords.h"

#include <QCoreApplication>
#include <chrono>

#include "bass.h"
#include "play/AudioLibrary.h"

// Turns a failed player state into one sentence for the listener, and any other state into an
// empty string, so a caller can pass every state without checking its phase first. The switch
// picks the text by error code and returns at once; a code without a case falls out of it to the
// general text at the end. Each text goes through translate with the literal context
// "FailureWords", because a free function has no tr() of its own, and a translation is found only
// under that same context and source text. Nothing is kept between calls.
QString FailureWords(const PlayerModel::State& state) {
  if (state.phase != PlayerModel::Phase::Failed) return {};
  switch (state.errorCode) {
    // Reached only past the phase check, so zero here is a failure that carries no error code, not
    // a success.
    case BASS_OK:
      return QCoreApplication::translate(
          "FailureWords", "电台没有发来可播放的声音。请稍后再试，或换一个电台。");
    case BASS_ERROR_MEM:
      return QCoreApplication::translate(
          "FailureWords", "内存不足。请关闭一些程序后再试。");
    case BASS_ERROR_INIT:
      return QCoreApplication::translate(
          "FailureWords", "音频库没有启动。请重新启动播放器。");
    case BASS_ERROR_ALREADY:
      return QCoreApplication::translate(
          "FailureWords", "音频库已经启动过。请重新启动播放器。");
    case BASS_ERROR_DEVICE:
      return QCoreApplication::translate(
          "FailureWords", "没有可用的声音设备。请检查声卡或声音服务，然后再试。");
    case BASS_ERROR_HANDLE:
      return QCoreApplication::translate(
          "FailureWords", "流在播放前就不见了。请再点一次 play。");
    case BASS_ERROR_OPTION:
      return QCoreApplication::translate(
          "FailureWords", "音频库不认识播放器的一项设置。请重新启动播放器。");
    case BASS_ERROR_PARAM:
      return QCoreApplication::translate(
          "FailureWords", "播放器给音频库的值无效。请重新启动播放器。");
    case BASS_ERROR_URL:
      return QCoreApplication::translate(
          "FailureWords", "地址无效。请检查编辑框里的地址。");
    case BASS_ERROR_PROTOCOL:
      return QCoreApplication::translate(
          "FailureWords", "地址（或服务器转去的地址）不是 http 或 https。请换一个地址。");
    case BASS_ERROR_RESOLVE:
      return QCoreApplication::translate(
          "FailureWords", "找不到服务器：主机名无法解析。请检查地址和网络连接。");
    case BASS_ERROR_CONNECT:
      return QCoreApplication::translate(
          "FailureWords", "服务器拒绝连接，或无法连接。请检查地址，或稍后再试。");
    case BASS_ERROR_TIMEOUT:
      // The seconds come from NetworkTimeout, so the sentence follows a change of that constant.
      // The cast drops fractions: 2500 ms would read as 2.
      return QCoreApplication::translate(
          "FailureWords", "服务器在 %1 秒内没有应答。请稍后再试。")
          .arg(std::chrono::duration_cast<std::chrono::seconds>(NetworkTimeout).count());
    case BASS_ERROR_HTTP:
      return QCoreApplication::translate(
          "FailureWords", "服务器拒绝了请求（HTTP 错误状态）。地址可能已失效，请换一个地址。");
    case BASS_ERROR_TLS:
      return QCoreApplication::translate(
          "FailureWords", "安全连接失败：证书不受信任或与服务器不符。请检查地址和系统时间。");
    case BASS_ERROR_FORMAT:
      return QCoreApplication::translate(
          "FailureWords", "该地址不是能播放的音频流。请确认它是电台的流地址。");
    case BASS_ERROR_ABORTED:
      return QCoreApplication::translate(
          "FailureWords", "打开被中止：播放器正在关闭。");
    case BASS_ERROR_REDIRECT:
      return QCoreApplication::translate(
          "FailureWords", "转向次数太多，或播放列表循环。请使用电台的直接地址。");
    case BASS_ERROR_NET:
      return QCoreApplication::translate(
          "FailureWords", "连接中断，或服务器的应答有误。请稍后再试。");
    case BASS_ERROR_ENDED:
      return QCoreApplication::translate(
          "FailureWords", "流已结束，无法播放。请再点一次 play。");
    case BASS_ERROR_UNKNOWN:
      return QCoreApplication::translate(
          "FailureWords", "出现未知错误。请再试一次。");
    default:
      break;
  }
  // Keeps an unlisted code from giving an empty text, which callers would take for no failure; the
  // number is put in so that the listener can still report it.
  return QCoreApplication::translate("FailureWords", "出现错误（代码 %1）。请再试一次。")
      .arg(state.errorCode);
}
