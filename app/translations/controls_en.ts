<?xml version="1.0" encoding="utf-8"?>
<!DOCTYPE TS>
<TS version="2.1" language="en">
<context>
    <name>ListenerControls</name>
    <message>
        <source>暂停</source>
        <translation>Pause</translation>
    </message>
    <message>
        <source>继续</source>
        <translation>Resume</translation>
    </message>
    <message>
        <source>停止</source>
        <translation>Stop</translation>
    </message>
    <message>
        <source>音量加大</source>
        <translation>Volume up</translation>
    </message>
    <message>
        <source>音量减小</source>
        <translation>Volume down</translation>
    </message>
    <message>
        <source>没有正在播放的电台</source>
        <translation>No station is playing</translation>
    </message>
    <message>
        <source>无法暂停这个电台</source>
        <translation>This station cannot be paused</translation>
    </message>
    <message>
        <source>已暂停</source>
        <translation>Paused</translation>
    </message>
    <message>
        <source>没有暂停的电台</source>
        <translation>No station is paused</translation>
    </message>
    <message>
        <source>继续播放</source>
        <translation>Resumed</translation>
    </message>
    <message>
        <source>已停止</source>
        <translation>Stopped</translation>
    </message>
    <message>
        <source>音量 %1%</source>
        <translation>Volume %1 %</translation>
    </message>
</context>
<context>
    <name>TForm1</name>
    <message>
        <source>已复制：%1</source>
        <translation>Copied: %1</translation>
    </message>
    <message>
        <source>已加入收藏：%1</source>
        <translation>Added to favourites: %1</translation>
    </message>
    <message>
        <source>已移出收藏：%1</source>
        <translation>Removed from favourites: %1</translation>
    </message>
    <message>
        <source>已在收藏中：%1</source>
        <translation>Already a favourite: %1</translation>
    </message>
</context>
<context>
    <name>RecorderControls</name>
    <message>
        <source>开始录制</source>
        <translation>Recording started</translation>
    </message>
    <message>
        <source>已停止录制</source>
        <translation>Recording stopped</translation>
    </message>
    <message>
        <source>已保存：%1</source>
        <translation>Saved: %1</translation>
    </message>
    <message>
        <source>将保存这首歌：%1</source>
        <translation>Saving this song: %1</translation>
    </message>
</context>
<context>
    <name>CommandLine</name>
    <message>
        <source>暂停正在运行的播放器</source>
        <translation>Pause the running player</translation>
    </message>
    <message>
        <source>让暂停的播放器继续播放</source>
        <translation>Resume the paused player</translation>
    </message>
    <message>
        <source>暂停或继续播放</source>
        <translation>Pause, or resume playing</translation>
    </message>
    <message>
        <source>播放地址框中的地址，如同按下“play”</source>
        <translation>Play the address in the address box, as “play” does</translation>
    </message>
    <message>
        <source>停止播放</source>
        <translation>Stop playing</translation>
    </message>
    <message>
        <source>保存正在播放的歌曲</source>
        <translation>Save the song playing now</translation>
    </message>
    <message>
        <source>开始录制此电台</source>
        <translation>Start recording the station</translation>
    </message>
    <message>
        <source>停止录制</source>
        <translation>Stop recording</translation>
    </message>
    <message>
        <source>把正在播放的电台加入收藏</source>
        <translation>Add the station playing now to the favourites</translation>
    </message>
    <message>
        <source>关闭正在运行的播放器</source>
        <translation>Close the running player</translation>
    </message>
    <message>
        <source>把正在运行的播放器的音量设为百分比（0 到 100）</source>
        <translation>Set the running player&apos;s volume, in percent (0 to 100)</translation>
    </message>
    <message>
        <source>百分比</source>
        <translation>percent</translation>
    </message>
    <message>
        <source>一次只能给出一个命令，且不能同时给出地址：%1</source>
        <translation>Give one command at a time, and no address with it: %1</translation>
    </message>
    <message>
        <source>音量应为 0 到 100 之间的数：%1</source>
        <translation>The volume must be a number from 0 to 100: %1</translation>
    </message>
    <message>
        <source>没有正在运行的 Tolvera。</source>
        <translation>No Tolvera is running.</translation>
    </message>
    <message>
        <source>正在运行的 Tolvera 拒绝了命令：%1</source>
        <translation>The running Tolvera refused the command: %1</translation>
    </message>
</context>
</TS>
