<?xml version="1.0" encoding="utf-8"?>
<!DOCTYPE TS>
<TS version="2.1" language="en">
<context>
    <name>CommandLine</name>
    <message>
        <source>无法读取播放列表文件：%1</source>
        <translation>Cannot read the playlist file: %1</translation>
    </message>
    <message>
        <source>只能播放 http 或 https 地址：%1</source>
        <translation>Only http and https addresses can be played: %1</translation>
    </message>
    <message>
        <source>地址有误：%1</source>
        <translation>Malformed address: %1</translation>
    </message>
    <message>
        <source>播放列表文件太大：%1</source>
        <translation>The playlist file is too large: %1</translation>
    </message>
    <message>
        <source>不是播放列表文件：%1</source>
        <translation>Not a playlist file: %1</translation>
    </message>
    <message>
        <source>播放列表中没有 http 或 https 地址：%1</source>
        <translation>The playlist has no http or https address: %1</translation>
    </message>
    <message>
        <source>HLS 播放列表有误：%1</source>
        <translation>The HLS playlist is malformed: %1</translation>
    </message>
    <message>
        <source>HLS 媒体播放列表只能从电台的网址播放，不能从文件播放：%1</source>
        <translation>An HLS media playlist plays only from the station&apos;s web address, not from a file: %1</translation>
    </message>
    <message>
        <source>HLS 播放列表中的地址是相对地址，不能从文件播放：%1</source>
        <translation>The HLS playlist&apos;s addresses are relative, so it cannot be played from a file: %1</translation>
    </message>
    <message>
        <source>HLS 播放列表中没有能播放的版本：%1</source>
        <translation>The HLS playlist has no variant that can be played: %1</translation>
    </message>
    <message>
        <source>收听网络电台。</source>
        <translation>Listen to internet radio.</translation>
    </message>
    <message>
        <source>电台的地址（http 或 https），或 .pls、.m3u 播放列表文件</source>
        <translation>A station&apos;s address (http or https), or a .pls or .m3u playlist file</translation>
    </message>
    <message>
        <source>地址</source>
        <translation>address</translation>
    </message>
    <message>
        <source>[地址]</source>
        <translation>[address]</translation>
    </message>
</context>
</TS>
