<?xml version="1.0" encoding="utf-8"?>
<!DOCTYPE TS>
<TS version="2.1" language="en">
<context>
    <name>SongFile</name>
    <message>
        <source>未知歌曲</source>
        <translation>Unknown song</translation>
    </message>
    <message>
        <source>不完整</source>
        <translation>incomplete</translation>
    </message>
</context>
<context>
    <name>SongWriter</name>
    <message>
        <source>写入跟不上，已停止保存歌曲</source>
        <translation>Writing fell behind; saving the song stopped</translation>
    </message>
    <message>
        <source>磁盘已满，已停止保存歌曲：%1</source>
        <translation>The disk is full; saving the song stopped: %1</translation>
    </message>
    <message>
        <source>无法写入文件夹，已停止保存歌曲：%1</source>
        <translation>The folder cannot be written to; saving the song stopped: %1</translation>
    </message>
    <message>
        <source>保存歌曲出错，已停止保存：%1（%2）</source>
        <translation>Saving the song failed and stopped: %1 (%2)</translation>
    </message>
</context>
<context>
    <name>RecorderControls</name>
    <message>
        <source>保存这首歌</source>
        <translation>Save this song</translation>
    </message>
    <message>
        <source>录制此电台</source>
        <translation>Record this station</translation>
    </message>
    <message>
        <source>停止录制时</source>
        <translation>When recording stops</translation>
    </message>
    <message>
        <source>录完正在录的歌曲</source>
        <translation>Finish the song being recorded</translation>
    </message>
    <message>
        <source>只留下已录的部分</source>
        <translation>Keep only what was recorded</translation>
    </message>
    <message>
        <source>没有正在播放的歌曲</source>
        <translation>No song is playing</translation>
    </message>
</context>
<context>
    <name>NowPlayingLine</name>
    <message>
        <source>● 录制中</source>
        <translation>● Recording</translation>
    </message>
</context>
</TS>
