"""The tool's fixed texts that several end-to-end test files compare."""
import re

NOTICE_TEXT = "客户端配置文件不存在，自动创建默认配置文件\n"


def notice(path):
    """The fixed notice, then the path of the file it creates."""
    return f"{NOTICE_TEXT}creating {path}\n"


NOTICE = re.compile(re.escape(NOTICE_TEXT) + "creating /.+\n")
# The example address is the tool's own choice: scheme, host and port.
Q_SERVER = re.compile(r"请输入服务端地址; 如: [a-z]+://[^/\s:]+:\d+\n")
Q_KEY = "请输入服务端下发的RAS公钥;\n"
HINTS = ["请输入命令; 如: add\n", "或者输入 help 查看帮助\n"]
EOF_FATAL = "EOF\n"


def unanswered(path, keys="server and rsapublickey"):
    """The stop at a first-run question once piped input has ended."""
    return (f"EOF\nstandard input is not a terminal: set {keys} in {path}, "
            "or pipe the answers in\n")


# A fatal stop carrying a system error description: one non-empty line.
SYS_FATAL = re.compile(r"[^\n]+\n")

DEFAULT_FILE = b'server: ""\nrsapublickey: ""\ndomains: []\n'
EMPTY_LIST = "暂无配置; 您可以使用 add 命令添加配置\n"

# The four entry questions of `add`, as log texts.
Q_NAME = "请输入服务端已配置名称;可以通过 -s list 查看"
Q_CERT = "请输入证书文件存放全路径;如: /data/cert/fullchain.pem"
Q_KEYF = "请输入私钥文件存放全路径;如: /data/cert/privkey.pem"
Q_INFO = "请输入详情文件存放全路径;如: /data/cert/info.json"
ADD_QUESTIONS = [q + "\n" for q in (Q_NAME, Q_CERT, Q_KEYF, Q_INFO)]

# Sample entries: name, certificate, key and details paths.
WEB = ("web-cert", "/data/cert/fullchain.pem", "/data/cert/privkey.pem", "/data/cert/info.json")
API = ("api", "/srv/api/full.pem", "/srv/api/key.pem", "/srv/api/info.json")


# The get family, and the list request's failure.
CURRENT = "当前配置\n"
PROMPT = "请选择要获取证书的配置编号\n"
UP_TO_DATE = "日志文件已存在, 无需更新.\n如果需要强制更新, 请使用命令: get -f\n"
ALL = "获取所有已配置的证书\n"
ALL_FORCED = "强制获取所有已配置的证书\n"
FAILED = "从服务端获取配置失败 "  # then the cause and a line feed
REQUEST_FAILED = "获取服务端数据失败, 请检查 server 地址是否正确\n"
# Where an address names the encrypted token, it shows in its place.
TOKEN = "token=…"


def request_failed(cause=r".+"):
    """`-s list`'s request failure as a log text: the fixed text, then the
    cause (a regular expression) on a line of its own."""
    return re.compile(re.escape(REQUEST_FAILED) + cause + "\n")


def start(name):
    return f"开始获取 {name} 的证书信息.\n"


def start_forced(name):
    return f"开始获取 {name} 的证书信息. 不校验本地证书信息,直接获取.\n"


def written(name):
    return f"证书相关文件写出成功,配置名称: {name}\n"


def mkdir_note(d):
    return f"证书文件夹 {d} 不存在，自动创建...\n"


def answers(*lines) -> bytes:
    """Answer lines as piped to standard input."""
    return "".join(line + "\n" for line in lines).encode()


def entry_list(domains) -> str:
    """The numbered list as the `list` command prints it."""
    if not domains:
        return EMPTY_LIST
    out = ""
    for i, (name, cert, key, info) in enumerate(domains):
        out += (f"{i}. {name}\n  - 证书文件: {cert}\n  - 密钥文件: {key}\n"
                f"  - 详情文件: {info}\n\n")
    return out
