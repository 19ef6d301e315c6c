<?xml version="1.0" encoding="utf-8"?>
<!DOCTYPE TS>
<TS version="2.1" language="en">
<context>
    <name>FailureWords</name>
    <message>
        <source>电台没有发来可播放的声音。请稍后再试，或换一个电台。</source>
        <translation>The station sent nothing to play. Try again later, or choose another station.</translation>
    </message>
    <message>
        <source>内存不足。请关闭一些程序后再试。</source>
        <translation>Out of memory. Close some programs and try again.</translation>
    </message>
    <message>
        <source>音频库没有启动。请重新启动播放器。</source>
        <translation>The audio library is not running. Restart the player.</translation>
    </message>
    <message>
        <source>音频库已经启动过。请重新启动播放器。</source>
        <translation>The audio library was started twice. Restart the player.</translation>
    </message>
    <message>
        <source>没有可用的声音设备。请检查声卡或声音服务，然后再试。</source>
        <translation>No sound device is available. Check the sound card or the sound server, then try again.</translation>
    </message>
    <message>
        <source>流在播放前就不见了。请再点一次 play。</source>
        <translation>The stream was gone before it could play. Click play again.</translation>
    </message>
    <message>
        <source>音频库不认识播放器的一项设置。请重新启动播放器。</source>
        <translation>The audio library did not know one of the player's settings. Restart the player.</translation>
    </message>
    <message>
        <source>播放器给音频库的值无效。请重新启动播放器。</source>
        <translation>The player gave the audio library an invalid value. Restart the player.</translation>
    </message>
    <message>
        <source>地址无效。请检查编辑框里的地址。</source>
        <translation>The address is not valid. Check the address in the box.</translation>
    </message>
    <message>
        <source>地址（或服务器转去的地址）不是 http 或 https。请换一个地址。</source>
        <translation>The address, or the one the server sent it on to, is not http or https. Use another address.</translation>
    </message>
    <message>
        <source>找不到服务器：主机名无法解析。请检查地址和网络连接。</source>
        <translation>The server was not found: its name does not resolve. Check the address and the network connection.</translation>
    </message>
    <message>
        <source>服务器拒绝连接，或无法连接。请检查地址，或稍后再试。</source>
        <translation>The server refused the connection or could not be reached. Check the address, or try again later.</translation>
    </message>
    <message>
        <source>服务器在 %1 秒内没有应答。请稍后再试。</source>
        <translation>The server did not answer within %1 seconds. Try again later.</translation>
    </message>
    <message>
        <source>服务器拒绝了请求（HTTP 错误状态）。地址可能已失效，请换一个地址。</source>
        <translation>The server refused the request (an HTTP error status). The address may be out of date; try another one.</translation>
    </message>
    <message>
        <source>安全连接失败：证书不受信任或与服务器不符。请检查地址和系统时间。</source>
        <translation>The secure connection failed: the certificate is not trusted or does not match the server. Check the address and the system clock.</translation>
    </message>
    <message>
        <source>该地址不是能播放的音频流。请确认它是电台的流地址。</source>
        <translation>The address is not an audio stream the player can play. Check that it is the station's stream address.</translation>
    </message>
    <message>
        <source>打开被中止：播放器正在关闭。</source>
        <translation>Opening was cancelled: the player is closing.</translation>
    </message>
    <message>
        <source>转向次数太多，或播放列表循环。请使用电台的直接地址。</source>
        <translation>Too many redirects, or a playlist that loops. Use the station's direct address.</translation>
    </message>
    <message>
        <source>连接中断，或服务器的应答有误。请稍后再试。</source>
        <translation>The connection broke, or the server's answer was broken. Try again later.</translation>
    </message>
    <message>
        <source>流已结束，无法播放。请再点一次 play。</source>
        <translation>The stream has ended and cannot play. Click play to start it again.</translation>
    </message>
    <message>
        <source>出现未知错误。请再试一次。</source>
        <translation>Something unknown went wrong. Try again.</translation>
    </message>
    <message>
        <source>出现错误（代码 %1）。请再试一次。</source>
        <translation>Something went wrong (code %1). Try again.</translation>
    </message>
</context>
</TS>
