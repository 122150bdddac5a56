"""The stateful answers of the host's API operations that the check tool
calls. The SOAP side (soapServer.py) asks answer() for every POST after
the fault plan and before the SETUP's canned answers.

answer(host, method, body, headers):
  host     the host's HostState
  method   the local name of the request's method element ("Login")
  body     the request body, bytes
  headers  the request's header fields (an email.message.Message)
returns None when the operation is not handled here, else
(status, [(name, value), ...], body bytes).
"""


def answer(host, method, body, headers):
    return None
