#!/usr/bin/python3
"""docs/openapi.yaml checked, then tried on the service.

First the document alone. No validator of the OpenAPI 3.1 schema itself is
packaged for Debian, and the schema the OpenAPI Initiative publishes could
not be fetched here, so the document's structure is checked instead:
openapi 3.1.x, an info with title and version, every $ref resolves, every
operation has responses (each with a description), every schema in it is a
valid JSON Schema of draft 2020-12 (the dialect of OpenAPI 3.1), every
example holds to its schema (but request examples the service is meant to
refuse), and every problem code of docs/http-api.md's table is one of the
document's.

Then NorvikDoorLockd on the simulated encoder (a blank card laid on), both
at the tests' pace (the simulator built so, the library of LIBRARY_DIR), with
HTTPS and a client's token: each request example of each operation
is sent, and the answer's status must be the one the example names, its
content type documented for it and its body valid against the schema
documented for that status. Each operation with credentials is also sent
without them. The examples' stays were written on 2026-12-13; each date of
December 2026 in them moves by the days since, so that a stay is still to
come when the test runs.

Usage: openapi_test.py OPENAPI_YAML HTTP_API_MD PROGRAM_DIR SIMULATOR LIBRARY_DIR
"""

import datetime
import http.client
import json
import os
import re
import signal
import socket
import ssl
import subprocess
import sys
import tempfile
import time
import uuid

import jsonschema
import yaml

METHODS = ("get", "put", "post", "delete", "patch", "head", "options", "trace")

failures = []


def fail(what):
    failures.append(what)
    print("FAIL " + what)


# --- the document alone ------------------------------------------------------


def pointer(document, ref):
    """The node a local $ref names, or None."""
    if not ref.startswith("#"):
        return None
    node = document
    for part in ref[1:].split("/")[1:]:
        part = part.replace("~1", "/").replace("~0", "~")
        if isinstance(node, dict) and part in node:
            node = node[part]
        elif isinstance(node, list) and part.isdigit() and int(part) < len(node):
            node = node[int(part)]
        else:
            return None
    return node


def walk(node, path=""):
    """Every dict of the document with its path."""
    if isinstance(node, dict):
        yield path, node
        for key, value in node.items():
            yield from walk(value, path + "/" + str(key))
    elif isinstance(node, list):
        for index, value in enumerate(node):
            yield from walk(value, path + "/" + str(index))


def resolved(document, node):
    """The node a $ref object names; {} when it names nothing (failed once, above)."""
    while isinstance(node, dict) and "$ref" in node and len(node) == 1:
        node = pointer(document, node["$ref"])
    return {} if node is None else node


def validator(document, schema):
    """A draft 2020-12 validator whose $refs resolve in the document."""
    resolver = jsonschema.RefResolver("", document)
    return jsonschema.Draft202012Validator(
        schema, resolver=resolver, format_checker=jsonschema.Draft202012Validator.FORMAT_CHECKER)


def errors(document, schema, instance):
    try:
        return [e.message for e in validator(document, schema).iter_errors(instance)]
    except (jsonschema.RefResolutionError, jsonschema.SchemaError,
            jsonschema.exceptions.UnknownType) as error:
        return [f"the schema does not work: {error}"]


def operations(document):
    for path, item in document.get("paths", {}).items():
        for method in METHODS:
            if method in item:
                yield path, method, item, item[method]


def media_types(document):
    """(where, media type object, is a request) of every body."""
    for path, method, item, operation in operations(document):
        body = resolved(document, operation.get("requestBody"))
        if body:
            for name, media in body.get("content", {}).items():
                yield f"{method.upper()} {path} request {name}", media, True
        for status, response in operation.get("responses", {}).items():
            response = resolved(document, response)
            for name, media in (response or {}).get("content", {}).items():
                yield f"{method.upper()} {path} {status} {name}", media, False


def check_document(document, http_api):
    if not re.fullmatch(r"3\.1\.\d+", str(document.get("openapi", ""))):
        fail(f"openapi is {document.get('openapi')!r}, not 3.1.x")
    info = document.get("info", {})
    for key in ("title", "version"):
        if not isinstance(info.get(key), str) or not info.get(key):
            fail(f"info has no {key}")

    for path, node in walk(document):
        ref = node.get("$ref")
        if isinstance(ref, str) and pointer(document, ref) is None:
            fail(f"{path}: $ref {ref} names nothing")

    schemes = document.get("components", {}).get("securitySchemes", {})
    if set(schemes) != {"bearer", "basic"} or any(
            s.get("type") != "http" or s.get("scheme") != name for name, s in schemes.items()):
        fail("the security schemes are not http bearer and http basic")
    ids = set()
    for path, method, item, operation in operations(document):
        where = f"{method.upper()} {path}"
        responses = operation.get("responses")
        if not responses:
            fail(f"{where} has no responses")
            continue
        for status, response in responses.items():
            if not re.fullmatch(r"[1-5][0-9][0-9]", str(status)):
                fail(f"{where}: response {status} is no status")
            if not isinstance(resolved(document, response).get("description"), str):
                fail(f"{where} {status} has no description")
        if operation.get("operationId") in ids:
            fail(f"{where}: operationId {operation.get('operationId')} twice")
        ids.add(operation.get("operationId"))
        for security in operation.get("security", document.get("security", [])):
            for name in security:
                if name not in schemes:
                    fail(f"{where}: security scheme {name} is not defined")

    schemas = [(f"/components/schemas/{name}", s)
               for name, s in document.get("components", {}).get("schemas", {}).items()]
    for path, node in walk(document.get("paths", {}), "/paths"):
        if isinstance(node.get("schema"), dict):
            schemas.append((path + "/schema", node["schema"]))
    for path, node in walk(document.get("components", {}), "/components"):
        if isinstance(node.get("schema"), dict) and not path.startswith("/components/schemas"):
            schemas.append((path + "/schema", node["schema"]))
    for path, schema in schemas:
        try:
            jsonschema.Draft202012Validator.check_schema(schema)
        except jsonschema.SchemaError as error:
            fail(f"{path} is no draft 2020-12 schema: {error.message}")

    examples = 0
    for where, media, request in media_types(document):
        schema = media.get("schema")
        for name, example in media.get("examples", {}).items():
            example = resolved(document, example)
            examples += 1
            if request and example.get("x-answer-status", 0) >= 400:
                continue  # meant to be refused
            if request and "x-answer-status" not in example:
                fail(f"{where} example {name!r} names no x-answer-status")
            for message in errors(document, schema, example.get("value")):
                fail(f"{where} example {name!r}: {message}")
    for path, node in walk(document.get("paths", {}), "/paths"):
        if node.get("in") in ("path", "query", "header") and "example" in node:
            for message in errors(document, node["schema"], node["example"]):
                fail(f"{path} example: {message}")
    if examples == 0:
        fail("the document holds no examples")

    # The problem codes: docs/http-api.md's table and the document agree.
    codes = set(pointer(document, "#/components/schemas/ProblemCode")["enum"])
    table = set()
    for line in http_api.splitlines():
        if re.match(r"\| [45][0-9][0-9] \| `", line):
            table.update(re.findall(r"`([a-z0-9-]+)`", line.split("|")[2]))
    if not table:
        fail("docs/http-api.md has no table of problem codes")
    for code in sorted(table - codes):
        fail(f"problem code {code} of docs/http-api.md is not in ProblemCode")


# --- the service -----------------------------------------------------------


def free_port():
    """A TCP port free on every address, below the kernel's ephemeral range."""
    while True:
        port = int.from_bytes(os.urandom(2), "big") % 12000 + 20000
        with socket.socket() as probe:
            try:
                probe.bind(("", port))
            except OSError:
                continue
        return port


class Service:
    def __init__(self, folder, programs, simulator, library):
        self.folder = folder
        self.programs = programs
        self.simulator = simulator
        self.library = library
        self.processes = []

    def run(self, *command):
        return subprocess.run(command, cwd=self.folder, check=True, capture_output=True,
                              text=True, timeout=60).stdout

    def start(self):
        folder = self.folder
        self.certificate = os.path.join(folder, "https-cert.pem")
        key = os.path.join(folder, "https-key.pem")
        self.run("openssl", "req", "-x509", "-newkey", "ec", "-pkeyopt",
                 "ec_paramgen_curve:prime256v1", "-nodes", "-subj", "/CN=localhost",
                 "-addext", "subjectAltName=DNS:localhost", "-days", "2",
                 "-keyout", key, "-out", self.certificate)
        os.chmod(key, 0o600)
        printed = self.run(os.path.join(self.programs, "NorvikDoorLockd"), "--new-client",
                           "Cloud").splitlines()
        self.token, client_line = printed[1], printed[3]
        self.port = free_port()
        option = {
            "DoorlockOption": ["HotelID=1343", "CurrentCardNo=1234", "CardYears=rolling",
                               "CardHistory=1"],
            "SysOption": ["DoorlockPortNo=0", "ListenAddress=127.0.0.1",
                          f"HttpPortNo={self.port}", f"HttpCertificate={self.certificate}",
                          f"HttpPrivateKey={key}"],
            "Rooms": ["206=0,02,006"],
            "Encoders": ["Front=COM1"],
            "HttpClients": [client_line],
        }
        with open(os.path.join(folder, "Option.ini"), "w", newline="") as ini:
            for section, lines in option.items():
                ini.write(f"[{section}]\r\n" + "".join(line + "\r\n" for line in lines))
        self.run(os.path.join(self.programs, "make-client-mdb"),
                 os.path.join(folder, "Client.mdb"))

        link = os.path.join(folder, "com1")
        self.spawn([self.simulator, "--link", link,
                    "--card", "FF" * 12], "en24-sim.out")
        self.wait_for(lambda: os.path.exists(link), "the simulator's link")
        self.spawn([os.path.join(self.programs, "NorvikDoorLockd"), "--data-dir", folder],
                   "service.out", {"EN24_COM1": link, "LD_LIBRARY_PATH": self.library})
        self.wait_for(self.listening, "the HTTPS port")

    def spawn(self, command, output, environment=None):
        with open(os.path.join(self.folder, output), "w") as out:
            self.processes.append(subprocess.Popen(
                command, cwd=self.folder, stdin=subprocess.DEVNULL, stdout=out,
                stderr=subprocess.STDOUT, env={**os.environ, **(environment or {})}))

    def listening(self):
        for process in self.processes:
            if process.poll() is not None:
                raise RuntimeError(f"{process.args[0]} ended with {process.returncode}:\n"
                                   + self.outputs())
        try:
            socket.create_connection(("127.0.0.1", self.port), timeout=1).close()
            return True
        except OSError:
            return False

    def wait_for(self, ready, what):
        deadline = time.monotonic() + 30
        while not ready():
            if time.monotonic() > deadline:
                raise RuntimeError(f"no {what} after 30 s:\n" + self.outputs())
            time.sleep(0.05)

    def outputs(self):
        text = ""
        for name in ("en24-sim.out", "service.out"):
            try:
                with open(os.path.join(self.folder, name)) as out:
                    text += f"--- {name}\n" + out.read()
            except OSError:
                pass
        return text

    def stop(self):
        for process in reversed(self.processes):
            if process.poll() is None:
                process.send_signal(signal.SIGTERM)
                try:
                    process.wait(timeout=20)
                except subprocess.TimeoutExpired:
                    process.kill()
                    process.wait()

    def call(self, method, target, body=None, headers=None):
        context = ssl.create_default_context(cafile=self.certificate)
        connection = http.client.HTTPSConnection("localhost", self.port, context=context,
                                                 timeout=30)
        try:
            connection.request(method.upper(), target, body=body, headers=headers or {})
            answer = connection.getresponse()
            return answer.status, answer.getheader("Content-Type", ""), answer.read(), answer
        finally:
            connection.close()


def moved_to_today(text):
    """The text with each date of December 2026 moved by the days since 2026-12-13."""
    shift = datetime.date.today() - datetime.date(2026, 12, 13)
    return re.sub(r"2026-12-(\d\d)",
                  lambda day: (datetime.date(2026, 12, int(day[1])) + shift).isoformat(), text)


def requests_of(document, path, item, operation):
    """(name, target, body, expected status) of each request example."""
    parameters = [resolved(document, p) for p in item.get("parameters", [])
                  + operation.get("parameters", [])]
    target = path
    query = []
    for parameter in parameters:
        if parameter["in"] == "path":
            target = target.replace("{" + parameter["name"] + "}", str(parameter["example"]))
        elif parameter["in"] == "query" and "example" in parameter:
            query.append(f"{parameter['name']}={parameter['example']}")
    if query:
        target += "?" + "&".join(query)
    body = resolved(document, operation.get("requestBody"))
    if not body:
        return [("", target, None, operation.get("x-example-status"))]
    media = body["content"]["application/json"]
    return [(name, target,
             moved_to_today(json.dumps(resolved(document, example)["value"])).encode(),
             resolved(document, example).get("x-answer-status"))
            for name, example in media.get("examples", {}).items()]


def check_answer(document, where, operation, status, content_type, body, expected=None):
    if expected is not None and status != expected:
        fail(f"{where}: answered {status}, the document says {expected}: {body[:300]!r}")
    response = operation["responses"].get(str(status))
    if response is None:
        fail(f"{where}: status {status} is not documented: {body[:300]!r}")
        return
    response = resolved(document, response)
    answered = content_type.split(";")[0].strip()
    media = next((m for name, m in response.get("content", {}).items()
                  if name.split(";")[0].strip() == answered), None)
    if media is None:
        fail(f"{where}: content type {content_type!r} is not documented for {status}")
        return
    try:
        instance = json.loads(body) if answered.endswith("json") else body.decode()
    except ValueError as error:
        fail(f"{where}: the body does not read: {error}")
        return
    for message in errors(document, media.get("schema", {}), instance):
        fail(f"{where}: {message}")
    return instance


def check_service(document, service):
    checked = 0
    for path, method, item, operation in operations(document):
        secured = operation.get("security", document.get("security")) != []
        for example, target, body, expected in requests_of(document, path, item, operation):
            where = f"{method.upper()} {target}" + (f" ({example})" if example else "")
            headers = {"Authorization": "Bearer " + service.token} if secured else {}
            if body is not None:
                headers["Content-Type"] = "application/json"
            if any(resolved(document, p).get("name") == "Idempotency-Key"
                   for p in operation.get("parameters", [])):
                headers["Idempotency-Key"] = str(uuid.uuid4())
            status, content_type, answer, _ = service.call(method, target, body, headers)
            check_answer(document, where, operation, status, content_type, answer, expected)
            checked += 1
        if secured:
            where = f"{method.upper()} {path} without credentials"
            target = requests_of(document, path, item, operation)[0][1]
            status, content_type, answer, reply = service.call(method, target, b"{}")
            check_answer(document, where, operation, status, content_type, answer, 401)
            if "Bearer" not in (reply.getheader("WWW-Authenticate") or ""):
                fail(f"{where}: no WWW-Authenticate naming Bearer")
            checked += 1
    print(f"{checked} answers checked against the document")
    if checked == 0:
        fail("no request was sent")


def main():
    if len(sys.argv) != 6:
        print(__doc__)
        return 2
    with open(sys.argv[1], encoding="utf-8") as source:
        document = yaml.safe_load(source)
    with open(sys.argv[2], encoding="utf-8") as source:
        http_api = source.read()
    check_document(document, http_api)
    with tempfile.TemporaryDirectory() as folder:
        service = Service(folder + "/", os.path.abspath(sys.argv[3]), sys.argv[4], sys.argv[5])
        try:
            service.start()
            check_service(document, service)
        except Exception as error:  # the service's output says why
            fail(f"{type(error).__name__}: {error}")
        finally:
            service.stop()
        if failures:
            print(service.outputs())
    print(f"{len(failures)} failures")
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
