# A CIM server of one class, Lab_Thing, for the client's tests. Binds
# loopback, writes its port to the file named by argv[1], appends each
# CIMMethod it is asked (and, for CloseEnumeration, the context) to the file
# named by argv[3], and serves until it is stopped.
#   fake_server.py PORT_FILE MODE LOG [COUNT [BAD [HUGE]]]
# MODE: lacking   every operation but EnumerateClasses is not supported
#       classic   the classic enumerations; the pull ones are not supported
#       refusing  the classic enumerations; the pull ones answer HTTP 501
#                 with the CIMError header unsupported-operation
#       pull      the classic enumerations and the pull ones
#       silent    takes each request and never answers
# COUNT instances (default 2500); BAD: the index of one that carries a
# property the class lacks (-1: none); HUGE: the index of one whose Note is
# 65 MiB long.
import http.server
import re
import sys
import time

CLASSES = """<CLASS NAME="Lab_Thing"><PROPERTY NAME="Name" TYPE="string">
<QUALIFIER NAME="Key" TYPE="boolean"><VALUE>true</VALUE></QUALIFIER></PROPERTY>
<PROPERTY NAME="Size" TYPE="uint32"></PROPERTY><PROPERTY NAME="Note" TYPE="string"></PROPERTY></CLASS>"""

port_file, mode, log = sys.argv[1], sys.argv[2], sys.argv[3]
count = int(sys.argv[4]) if len(sys.argv) > 4 else 2500
bad = int(sys.argv[5]) if len(sys.argv) > 5 else -1
huge = int(sys.argv[6]) if len(sys.argv) > 6 else -1

CLASSIC = ("EnumerateInstances", "EnumerateInstanceNames", "ExecQuery")
PULLS = {  # opening -> (its pull operation, the form of each item)
    "OpenEnumerateInstances": ("PullInstancesWithPath", "withpath"),
    "OpenEnumerateInstancePaths": ("PullInstancePaths", "path"),
    "OpenQueryInstances": ("PullInstances", "instance"),
}
contexts = {}  # context -> [form, next index]


def name(i):
    return '<INSTANCENAME CLASSNAME="Lab_Thing"><KEYBINDING NAME="Name"><KEYVALUE VALUETYPE="string">' \
           't%05d</KEYVALUE></KEYBINDING></INSTANCENAME>' % i


def instance(i):
    extra = '<PROPERTY NAME="Colour" TYPE="string"><VALUE>red</VALUE></PROPERTY>' if i == bad else ''
    note = 'x' * (65 << 20) if i == huge else ''
    return ('<INSTANCE CLASSNAME="Lab_Thing"><PROPERTY NAME="Name" TYPE="string"><VALUE>t%05d</VALUE></PROPERTY>'
            '<PROPERTY NAME="Size" TYPE="uint32"><VALUE>%d</VALUE></PROPERTY>'
            '<PROPERTY NAME="Note" TYPE="string"><VALUE>thing &lt;%d&gt; of the lab%s</VALUE></PROPERTY>%s'
            '</INSTANCE>' % (i, i * 7, i, note, extra))


def path(i):
    return ('<INSTANCEPATH><NAMESPACEPATH><HOST>lab</HOST><LOCALNAMESPACEPATH><NAMESPACE NAME="root"/>'
            '<NAMESPACE NAME="vyn2"/></LOCALNAMESPACEPATH></NAMESPACEPATH>%s</INSTANCEPATH>' % name(i))


def item(form, i):
    if form == "named":
        return '<VALUE.NAMEDINSTANCE>%s%s</VALUE.NAMEDINSTANCE>' % (name(i), instance(i))
    if form == "object":
        return '<VALUE.OBJECTWITHPATH>%s%s</VALUE.OBJECTWITHPATH>' % (path(i), instance(i))
    if form == "withpath":
        return '<VALUE.INSTANCEWITHPATH>%s%s</VALUE.INSTANCEWITHPATH>' % (path(i), instance(i))
    if form == "path":
        return path(i)
    if form == "name":
        return name(i)
    return instance(i)


def param(body, pname):
    m = re.search(r'<IPARAMVALUE NAME="%s"><VALUE>([^<]*)</VALUE>' % pname, body)
    return m.group(1) if m else None


def batch(context, body):
    form, start = contexts[context]
    end = min(count, start + int(param(body, "MaxObjectCount") or "0"))
    items = "".join(item(form, i) for i in range(start, end))
    done = end >= count
    if done:
        del contexts[context]
    else:
        contexts[context] = [form, end]
    return ('<IRETURNVALUE>%s</IRETURNVALUE><PARAMVALUE NAME="EnumerationContext">%s</PARAMVALUE>'
            '<PARAMVALUE NAME="EndOfSequence"><VALUE>%s</VALUE></PARAMVALUE>' %
            (items, "" if done else "<VALUE>%s</VALUE>" % context, "TRUE" if done else "FALSE"))


def answer(method, body):
    if method == "EnumerateClasses":
        return "<IRETURNVALUE>%s</IRETURNVALUE>" % CLASSES
    if method in CLASSIC and mode != "lacking":
        form = {"EnumerateInstances": "named", "EnumerateInstanceNames": "name", "ExecQuery": "object"}[method]
        return "<IRETURNVALUE>%s</IRETURNVALUE>" % "".join(item(form, i) for i in range(count))
    if method in PULLS and mode == "pull":
        context = "ctx%d" % len(contexts)
        contexts[context] = [PULLS[method][1], 0]
        return batch(context, body)
    if method.startswith("Pull") and mode == "pull":
        return batch(param(body, "EnumerationContext"), body)
    if method == "CloseEnumeration" and mode == "pull":
        contexts.pop(param(body, "EnumerationContext"), None)
        return "<IRETURNVALUE></IRETURNVALUE>"
    return '<ERROR CODE="7" DESCRIPTION="%s is not supported"/>' % re.sub(r"[^A-Za-z]", "", method)


class Handler(http.server.BaseHTTPRequestHandler):
    protocol_version = "HTTP/1.1"

    def do_POST(self):
        body = self.rfile.read(int(self.headers.get("Content-Length", "0"))).decode()
        method = self.headers.get("CIMMethod", "")
        if mode == "silent":
            time.sleep(600)
        with open(log, "a") as f:
            context = param(body, "EnumerationContext") if method == "CloseEnumeration" else None
            f.write(method + (" " + context if context else "") + "\n")
        if method in PULLS and mode == "refusing":
            self.send_response(501)
            self.send_header("CIMError", "unsupported-operation")
            self.send_header("Content-Length", "0")
            self.end_headers()
            return
        data = ('<?xml version="1.0" encoding="utf-8"?>\n<CIM CIMVERSION="2.0" DTDVERSION="2.0">'
                '<MESSAGE ID="1" PROTOCOLVERSION="1.0"><SIMPLERSP><IMETHODRESPONSE NAME="%s">%s'
                '</IMETHODRESPONSE></SIMPLERSP></MESSAGE></CIM>\n' % (method, answer(method, body))).encode()
        self.send_response(200)
        self.send_header("Content-Type", 'application/xml; charset="utf-8"')
        self.send_header("CIMOperation", "MethodResponse")
        self.send_header("Content-Length", str(len(data)))
        self.end_headers()
        self.wfile.write(data)

    def log_message(self, *args):
        pass


server = http.server.HTTPServer(("127.0.0.1", 0), Handler)
with open(port_file, "w") as f:
    f.write("%d\n" % server.server_address[1])
server.serve_forever()
