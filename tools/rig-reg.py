"""Writes the registry settings of the test prefix as a UTF-16LE .reg file."""
import sys

CJK_FACE = "WenQuanYi Micro Hei"
REPLACED = ["SimSun", "宋体", "NSimSun", "新宋体", "SimHei", "黑体",
            "Microsoft YaHei", "微软雅黑", "Microsoft YaHei UI"]
LINKED = ["Tahoma", "Arial", "Segoe UI", "Verdana", "Courier New", "Times New Roman",
          "Liberation Sans", "Liberation Serif", "Liberation Mono",
          "Microsoft Sans Serif", "MS Sans Serif", "MS Shell Dlg", "MS Shell Dlg 2"]


def multi_sz(*items):
    data = "".join(i + "\0" for i in items) + "\0"
    raw = data.encode("utf-16-le")
    return "hex(7):" + ",".join(f"{b:02x}" for b in raw)


lines = ["Windows Registry Editor Version 5.00", ""]
lines.append(r"[HKEY_CURRENT_USER\Software\Wine\Fonts\Replacements]")
lines += [f'"{face}"="{CJK_FACE}"' for face in REPLACED]
lines.append("")
lines.append(r"[HKEY_LOCAL_MACHINE\Software\Microsoft\Windows NT\CurrentVersion\FontLink\SystemLink]")
lines += [f'"{face}"={multi_sz("wqy-microhei.ttc," + CJK_FACE)}' for face in LINKED]
lines.append("")
lines.append(r"[HKEY_CURRENT_USER\Software\Wine\Explorer]")
lines.append('"Desktop"="Default"')
lines.append(r"[HKEY_CURRENT_USER\Software\Wine\Explorer\Desktops]")
lines.append('"Default"="1024x768"')
lines.append("")
lines.append(r"[HKEY_CURRENT_USER\Software\Wine\WineDbg]")
lines.append('"ShowCrashDialog"=dword:00000000')
lines.append("")
with open(sys.argv[1], "w", encoding="utf-16", newline="\r\n") as f:
    f.write("\n".join(lines) + "\n")
