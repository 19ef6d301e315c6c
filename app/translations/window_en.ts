<?xml version="1.0" encoding="utf-8"?>
<!DOCTYPE TS>
<TS version="2.1" language="en">
<context>
    <name>TForm1</name>
    <message>
        <source>电台已结束</source>
        <translation>The station has ended</translation>
    </message>
    <message>
        <source>已停止</source>
        <translation>Stopped</translation>
    </message>
    <message>
        <source>已暂停</source>
        <translation>Paused</translation>
    </message>
    <message>
        <source>正在重新连接（第 %1 次）</source>
        <translation>Reconnecting (attempt %1)</translation>
    </message>
    <message>
        <source>重新缓冲：%1%</source>
        <translation>Rebuffering: %1%</translation>
    </message>
</context>
</TS>
