<?xml version="1.0" encoding="utf-8"?>
<!DOCTYPE TS>
<TS version="2.1" language="en">
<context>
    <name>StationSearch</name>
    <message>
        <source>移出收藏</source>
        <translation>Remove from favourites</translation>
    </message>
    <message>
        <source>加入收藏</source>
        <translation>Add to favourites</translation>
    </message>
    <message>
        <source>无法连接电台目录</source>
        <translation>The station directory is out of reach</translation>
    </message>
    <message>
        <source>%1 kbit/s</source>
        <translation>%1 kbit/s</translation>
    </message>
</context>
</TS>
