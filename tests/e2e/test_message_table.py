"""Every Chinese text the tool can print is explained in the README's
message table and in the man page's MESSAGES section: the texts are taken
from the string literals of the sources, so a new one cannot be forgotten."""
import re

from conftest import ROOT

CJK = re.compile(r"[\u4e00-\u9fff\u3000-\u303f\uff00-\uffef]")
ESCAPES = re.compile(r"\\[ntr\\\"']")


def string_literals(source):
    """The contents of the ordinary string literals of a C++ source, as
    written (escapes kept); comments and character literals are skipped."""
    out, i, n = [], 0, len(source)
    while i < n:
        c = source[i]
        if source.startswith("//", i):
            i = source.find("\n", i)
            i = n if i < 0 else i
        elif source.startswith("/*", i):
            i = source.index("*/", i) + 2
        elif c in "\"'":
            j = i + 1
            while source[j] != c:
                j += 2 if source[j] == "\\" else 1
            if c == '"':
                out.append(source[i + 1:j])
            i = j + 1
        else:
            i += 1
    return out


def fixed_texts():
    """{piece: file} for every piece of a literal holding Chinese: the
    literal split at its escapes (line feeds, tabs) and trimmed, since the
    table shows each line of a text on its own."""
    sources = [ROOT / "main.cpp", *sorted((ROOT / "src").rglob("*.cpp")),
               *sorted((ROOT / "src").rglob("*.h"))]
    texts = {}
    for path in sources:
        for literal in string_literals(path.read_text()):
            for piece in ESCAPES.split(literal):
                piece = piece.strip()
                if CJK.search(piece):
                    texts.setdefault(piece, path.relative_to(ROOT).as_posix())
    return texts


def section(text, start, end):
    """The part of `text` from the line matching `start` to the next line
    matching `end`."""
    m = re.search(start, text, re.M)
    assert m, f"no section {start!r}"
    rest = text[m.end():]
    stop = re.search(end, rest, re.M)
    return rest[:stop.start()] if stop else rest


def readme_table():
    return section((ROOT / "README.md").read_text(), r"^## What the messages mean$", r"^## ")


def man_section():
    # The man source escapes hyphens as "\-"; the texts are compared plain.
    text = section((ROOT / "dist" / "talven.1.in").read_text(), r"^\.SH MESSAGES$", r"^\.SH ")
    return text.replace("\\-", "-").replace("\\e", "\\")


def test_the_sources_hold_the_known_texts():
    """The scan itself works: it finds texts from each kind of place."""
    texts = fixed_texts()
    for piece in ["当前配置", "请输入服务端下发的RAS公钥;", "日志文件已存在, 无需更新.",
                  "如果需要强制更新, 请使用命令: get -f", "查看帮助", "认证域名: [",
                  "不存在，自动创建..."]:
        assert piece in texts
    assert not any("\\" in t or "\n" in t for t in texts)
    assert string_literals('a("x\\"//y"); // "z"\n/* "w" */ b(\'"\', "v");') == ['x\\"//y', "v"]


def test_every_text_is_in_the_readme_table_and_the_man_page():
    table, man = readme_table(), man_section()
    missing = {t: f for t, f in fixed_texts().items() if t not in table}
    assert missing == {}, "add these to README.md, section 'What the messages mean'"
    missing = {t: f for t, f in fixed_texts().items() if t not in man}
    assert missing == {}, "add these to dist/talven.1.in, section MESSAGES"
