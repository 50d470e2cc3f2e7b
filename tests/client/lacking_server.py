# A CIM server that knows its classes and nothing else: every other
# operation is answered CIM_ERR_NOT_SUPPORTED. Binds loopback, writes its
# port to the file named by argv[1], and serves until it is stopped.
import http.server
import re
import sys

CLASSES = """<CLASS NAME="Lab_Thing"><PROPERTY NAME="Name" TYPE="string">
<QUALIFIER NAME="Key" TYPE="boolean"><VALUE>true</VALUE></QUALIFIER></PROPERTY></CLASS>"""


def response(method, body):
    return ('<?xml version="1.0" encoding="utf-8"?>\n<CIM CIMVERSION="2.0" DTDVERSION="2.0">'
            '<MESSAGE ID="1" PROTOCOLVERSION="1.0"><SIMPLERSP><IMETHODRESPONSE NAME="%s">%s'
            '</IMETHODRESPONSE></SIMPLERSP></MESSAGE></CIM>\n' % (method, body))


class Handler(http.server.BaseHTTPRequestHandler):
    def do_POST(self):
        self.rfile.read(int(self.headers.get("Content-Length", "0")))
        method = self.headers.get("CIMMethod", "")
        if method == "EnumerateClasses":
            text = response(method, "<IRETURNVALUE>%s</IRETURNVALUE>" % CLASSES)
        else:
            text = response(method, '<ERROR CODE="7" DESCRIPTION="%s is not supported"/>' %
                            re.sub(r"[^A-Za-z]", "", method))
        data = text.encode()
        self.send_response(200)
        self.send_header("Content-Type", 'application/xml; charset="utf-8"')
        self.send_header("CIMOperation", "MethodResponse")
        self.send_header("Content-Length", str(len(data)))
        self.end_headers()
        self.wfile.write(data)

    def log_message(self, *args):
        pass


server = http.server.HTTPServer(("127.0.0.1", 0), Handler)
with open(sys.argv[1], "w") as f:
    f.write("%d\n" % server.server_address[1])
server.serve_forever()
