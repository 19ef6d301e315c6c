<?xml version="1.0" encoding="utf-8"?>
<!DOCTYPE TS>
<TS version="2.1" language="en">
<context>
    <name>NowPlayingLine</name>
    <message>
        <source>复制</source>
        <translation>Copy</translation>
    </message>
</context>
</TS>
