#!/usr/bin/env python3
"""The binding generator of the object model: turns the compact description
of one Idlex package into the C++ bindings of its types.

Usage: idlexgen.py --top DIR --out DIR [--depfile FILE] DESCRIPTION

DESCRIPTION is a path below --top. The generator writes OUT/types.h and
OUT/types.cpp: per data type its class (members, constructors, accessors,
the six operations of a data object), its name record, property table and
descriptor with the by-index callbacks, its type getter and data array; per
fault type the same plus its exception class, Throw and NewException; per
enumeration its value constants, name record, descriptor and type getter;
per managed type its interface, client stub and stub factory, method-object
array, records, dispatcher and type getter; and the package's registrar (its versions, the sets of
versions each includes, then its types).
A bad description is refused with FILE:LINE and the reason, exit status 1.

The description format, one declaration per line ("#" starts a comment):

  package idlex/jex              where the output lives: idlex/jex/types.h
  source jex/idlex/jex/types     the package's source path
  namespace jex.fault Jex::Fault the C++ namespace of an Idlex name prefix
                                 (longest prefix wins; an unmapped component
                                 becomes its own name with the first letter
                                 upper-cased)
  import idlex/core/core.types   a package whose types this one names
  include idlex/core/methodFault.h
                                 a hand-written header, included here
  data NAME WIRE VERSION [base=NAME] [root]
  fault NAME WIRE VERSION base=NAME [root]
     a data or fault type; its properties follow, indented:
     PROPERTY TYPE FLAGS [version=ID] [priv=ID] [msgid=TEXT] [accessor=NAME]
     (accessor= names the getter and setter, Get<NAME> and Set<NAME>, where
     the property's own name would give one that every data object has:
     "type string 0 accessor=VolumeType")
  extern data|fault NAME WIRE VERSION [base=NAME] [root]
                                 a type of this package written by hand
  enum NAME WIRE VERSION         its value names follow, indented, in order
  refer data|fault|managed|enum NAME WIRE VERSION
                                 a type this package only points at: it gets
                                 a bare name record
  managed NAME WIRE VERSION [base=NAME]
     a managed-object type; its read-only properties (flags with F_READONLY)
     and its methods follow, indented:
     PROPERTY TYPE FLAGS [version=ID] [priv=ID]
     method NAME WIRE [priv=ID] [result=TYPE] [resultFlags=N] [resultPriv=ID]
            [faults=NAME,NAME] [task] [internal] [version=ID]
        its parameters follow, indented deeper:
        PARAMETER TYPE FLAGS [priv=ID] [version=ID]
     A task method's wire name ends in "_Task", and only a task method's.
  version ID [ns=TEXT] [wsdl=TEXT] [service=TEXT] [task=NAME] [default]
          [suffixOptional] [parents=ID,ID]
                                 one entry of the package's version list, in
                                 list order, with its direct parents (ids of
                                 the same list)
  versions-of DESCRIPTION        the version list is that of another package

Components of a type name that start with a capital letter are classes:
"jex.vm.guest.ProcessManager.ProcessInfo" is the class ProcessInfo nested
in the class ProcessManager of the namespace Jex::Vm::Guest. A type
without base derives from Morvik::DataObject and its descriptor names no
base. The properties of a root type (the dynamic data and the two root
faults) are not parameters of the all-fields constructors of the types
derived from it.
"""
import argparse
import os
import sys

GENERATOR = "idlex/gen/idlexgen.py"

F_ARRAY = 1
F_OPTIONAL = 2
F_READONLY = 4
F_LINKABLE = 16
F_STRING_LINK = 32
F_SECRET = 512
# The flag bits a description may set; the others are set by no record.
ALLOWED_FLAGS = F_ARRAY | F_OPTIONAL | F_READONLY | F_LINKABLE | F_STRING_LINK | F_SECRET
# The flags the equality and the diff of a reference or array read.
COMPARE_FLAGS = F_ARRAY | F_OPTIONAL | F_LINKABLE | F_STRING_LINK

KIND_NAMES = {
    0: "KIND_ANY", 1: "KIND_BOOLEAN", 2: "KIND_BYTE", 3: "KIND_SHORT", 4: "KIND_INT",
    5: "KIND_LONG", 6: "KIND_FLOAT", 7: "KIND_DOUBLE", 8: "KIND_STRING", 9: "KIND_DATETIME",
    10: "KIND_URI", 11: "KIND_BINARY", 12: "KIND_TYPENAME", 13: "KIND_METHODNAME",
    14: "KIND_PROPERTYPATH", 15: "KIND_ENUM", 16: "KIND_DATAOBJECT", 17: "KIND_FAULT",
    18: "KIND_MANAGEDOBJECT",
}
KIND_WORDS = {"data": 16, "fault": 17, "managed": 18, "enum": 15}

CPP_KEYWORDS = set("""
alignas alignof and and_eq asm auto bitand bitor bool break case catch char char8_t char16_t
char32_t class compl concept const consteval constexpr constinit const_cast continue co_await
co_return co_yield decltype default delete do double dynamic_cast else enum explicit export
extern false float for friend goto if inline int long mutable namespace new noexcept not
not_eq nullptr operator or or_eq private protected public register reinterpret_cast requires
return short signed sizeof static static_assert static_cast struct switch template this
thread_local throw true try typedef typeid typename union unsigned using virtual void volatile
wchar_t while xor xor_eq
""".split())

# Accessor names that every data object already has.
RESERVED_ACCESSORS = {"GetType", "GetDataType", "GetMemSize", "GetRefCount"}


class DescriptionError(Exception):
    """A description that cannot be generated; the message names FILE:LINE."""


class TypeDef:
    """One type a package declares, refers to or imports."""

    def __init__(self, kind, name, wire, version, where):
        self.kind = kind
        self.name = name
        self.wire = wire
        self.version = version
        self.where = where          # "file:line"
        self.base = None            # base type name
        self.root = False
        self.origin = "own"         # own, extern, refer, builtin, imported
        self.properties = []
        self.methods = []
        self.values = []
        self.package = None
        self.cpp = None             # C++ class (qualified), for classes
        self.record = None          # qualified name record symbol

    @property
    def is_class(self):
        return self.kind in (16, 17)


class Property:
    def __init__(self, name, type_name, flags, version, priv, msgid, where):
        self.name = name
        self.type_name = type_name
        self.flags = flags
        self.version = version
        self.priv = priv
        self.msgid = msgid
        self.where = where
        self.type = None
        # The name behind Get and Set in the accessors.
        self.accessor = upper_first(name)


class Method:
    def __init__(self, name, wire, options, marks, version, where):
        self.name = name
        self.wire = wire
        self.priv = options.get("priv")
        self.result_name = options.get("result")
        self.result_flags = options.get("resultFlags", "0")
        self.result_priv = options.get("resultPriv")
        self.fault_names = [f for f in options.get("faults", "").split(",") if f]
        self.is_task = "task" in marks
        self.is_internal = "internal" in marks
        self.version = options.get("version", version)
        self.where = where
        self.parameters = []
        self.result = None
        self.faults = []


class VersionEntry:
    def __init__(self, name, options, marks, where):
        self.name = name
        self.namespace = options.get("ns", "")
        self.wsdl = options.get("wsdl", "")
        self.service = options.get("service", "")
        self.task = options.get("task", "")
        self.default = "default" in marks
        self.suffix_optional = "suffixOptional" in marks
        self.parents = [p for p in options.get("parents", "").split(",") if p]
        self.where = where


class Package:
    def __init__(self, path):
        self.path = path            # description path below the top
        self.dir = None
        self.source = None
        self.namespaces = {}
        self.imports = []           # Package objects, direct imports
        self.items = []             # ("type", TypeDef) or ("include", header), in order
        self.types = {}             # own, extern and refer types by name
        self.enum_values = {}
        self.versions = []          # VersionEntry objects, in list order
        self.versions_of = None     # the package whose version list this one uses


def builtin_types():
    """The runtime's own types, by name: (kind, record, value type)."""
    table = [
        ("anyType", 0, "Morvik::gAnyTypeInfo", "Morvik::Any"),
        ("boolean", 1, "Morvik::gBoolTypeInfo", "bool"),
        ("byte", 2, "Morvik::gByteTypeInfo", "signed char"),
        ("short", 3, "Morvik::gShortTypeInfo", "short"),
        ("int", 4, "Morvik::gIntTypeInfo", "int"),
        ("long", 5, "Morvik::gLongTypeInfo", "long"),
        ("float", 6, "Morvik::gFloatTypeInfo", "float"),
        ("double", 7, "Morvik::gDoubleTypeInfo", "double"),
        ("string", 8, "Morvik::gStringTypeInfo", "std::string"),
        ("idlex.DateTime", 9, "Morvik::gDateTimeTypeInfo", "Fundix::System::DateTime"),
        ("idlex.URI", 10, "Morvik::gUriTypeInfo", "Morvik::Uri"),
        ("idlex.Binary", 11, "Morvik::gBinaryTypeInfo", "Morvik::Binary"),
        ("idlex.TypeName", 12, "Morvik::gTypeNameTypeInfo", "Morvik::TypeName"),
        ("idlex.MethodName", 13, "Morvik::gMethodNameTypeInfo", "Morvik::MethodName"),
        ("idlex.PropertyPath", 14, "Morvik::gPropertyPathTypeInfo", "Morvik::PropertyPath"),
        ("idlex.ManagedObject", 18, "Morvik::gIdlexManagedObjectTypeInfo", "Morvik::MoRef"),
        ("idlex.DataObject", 16, "Morvik::gIdlexDataObjectTypeInfo", "Morvik::DataObject"),
    ]
    types = {}
    for name, kind, record, cpp in table:
        t = TypeDef(kind, name, None, None, "built-in")
        t.origin = "builtin"
        t.record = record
        t.cpp = cpp
        types[name] = t
    return types


BUILTINS = builtin_types()


def upper_first(text):
    return text[:1].upper() + text[1:]


def flat_name(name):
    return "".join(upper_first(c) for c in name.split("."))


def split_name(name):
    """(namespace components, class components) of an Idlex name."""
    parts = name.split(".")
    for i, part in enumerate(parts):
        if part[:1].isupper():
            return parts[:i], parts[i:]
    return parts[:-1], parts[-1:]


def cpp_namespace(package, ns_parts):
    """The C++ namespace of the lower-case components of a name."""
    for length in range(len(ns_parts), 0, -1):
        prefix = ".".join(ns_parts[:length])
        if prefix in package.namespaces:
            rest = [upper_first(p) for p in ns_parts[length:]]
            return "::".join([package.namespaces[prefix]] + rest)
    return "::".join(upper_first(p) for p in ns_parts)


def parse_flags(text, where):
    try:
        value = int(text, 0)
    except ValueError:
        raise DescriptionError(f"{where}: flags {text!r} are no number")
    if value < 0 or value & ~ALLOWED_FLAGS:
        raise DescriptionError(f"{where}: flags {text} set bits outside the flag table "
                               f"(allowed: 0x{ALLOWED_FLAGS:x})")
    return value


def parse_options(words, where, allowed):
    options = {}
    flags = set()
    for word in words:
        if "=" in word:
            key, value = word.split("=", 1)
            if key not in allowed:
                raise DescriptionError(f"{where}: unknown option {key!r}")
            options[key] = value
        elif word in allowed:
            flags.add(word)
        else:
            raise DescriptionError(f"{where}: unknown word {word!r}")
    return options, flags


def parse(top, path, loaded=None):
    """Reads the description at path (below top) and, recursively, its imports."""
    if loaded is None:
        loaded = {}
    if path in loaded:
        return loaded[path]
    package = Package(path)
    loaded[path] = package
    full = os.path.join(top, path)
    try:
        with open(full, encoding="utf-8") as f:
            lines = f.readlines()
    except OSError as e:
        raise DescriptionError(f"{path}: cannot read: {e.strerror}")
    current = None
    for number, raw in enumerate(lines, 1):
        where = f"{path}:{number}"
        text = raw.split("#", 1)[0].rstrip()
        if not text.strip():
            continue
        words = text.split()
        if text[0] in " \t":
            if current is None:
                raise DescriptionError(f"{where}: an indented line belongs to no type")
            indent = len(text) - len(text.lstrip())
            if current.kind == 18:
                if words[0] == "method" and indent <= 2:
                    if len(words) < 3:
                        raise DescriptionError(f"{where}: a method needs a name and a wire name")
                    options, marks = parse_options(
                        words[3:], where, {"priv", "result", "resultFlags", "resultPriv",
                                           "faults", "task", "internal", "version"})
                    current.methods.append(Method(words[1], words[2], options, marks,
                                                  current.version, where))
                    continue
                if indent > 2:
                    if not current.methods:
                        raise DescriptionError(f"{where}: a parameter belongs to no method")
                    method = current.methods[-1]
                    if len(words) < 3:
                        raise DescriptionError(
                            f"{where}: a parameter needs a name, a type and flags")
                    options, _ = parse_options(words[3:], where, {"version", "priv"})
                    method.parameters.append(Property(
                        words[0], words[1], parse_flags(words[2], where),
                        options.get("version", method.version), options.get("priv"), None,
                        where))
                    continue
            if current.kind == 15:
                if len(words) != 1:
                    raise DescriptionError(f"{where}: one value name per line")
                current.values.append(words[0])
                continue
            if current.origin in ("refer",):
                raise DescriptionError(f"{where}: a referred type has no properties")
            if len(words) < 3:
                raise DescriptionError(f"{where}: a property needs a name, a type and flags")
            options, _ = parse_options(words[3:], where,
                                       {"version", "priv", "msgid", "accessor"})
            prop = Property(
                words[0], words[1], parse_flags(words[2], where),
                options.get("version", current.version), options.get("priv"),
                options.get("msgid"), where)
            if "accessor" in options:
                if not options["accessor"].isidentifier() or \
                        not options["accessor"][:1].isupper():
                    raise DescriptionError(f"{where}: accessor {options['accessor']!r} is no "
                                           f"name that starts with a capital letter")
                prop.accessor = options["accessor"]
            current.properties.append(prop)
            continue
        keyword = words[0]
        current = None
        if keyword in ("package", "source") and len(words) == 2:
            setattr(package, "dir" if keyword == "package" else "source", words[1])
        elif keyword == "namespace" and len(words) == 3:
            package.namespaces[words[1]] = words[2]
        elif keyword == "import" and len(words) == 2:
            package.imports.append(parse(top, words[1], loaded))
        elif keyword == "versions-of" and len(words) == 2:
            package.versions_of = parse(top, words[1], loaded)
        elif keyword == "version" and len(words) >= 2:
            options, marks = parse_options(
                words[2:], where, {"ns", "wsdl", "service", "task", "default",
                                   "suffixOptional", "parents"})
            if any(v.name == words[1] for v in package.versions):
                raise DescriptionError(f"{where}: version {words[1]} is listed twice")
            package.versions.append(VersionEntry(words[1], options, marks, where))
        elif keyword == "include" and len(words) == 2:
            package.items.append(("include", words[1]))
        elif keyword in ("data", "fault", "extern", "refer", "enum", "managed"):
            origin = "own"
            if keyword in ("extern", "refer"):
                origin = keyword
                words = words[1:]
                if not words or words[0] not in KIND_WORDS or \
                        (origin == "extern" and words[0] not in ("data", "fault")):
                    raise DescriptionError(f"{where}: {keyword} needs a kind")
            if len(words) < 4:
                raise DescriptionError(f"{where}: {words[0]} needs a name, a wire name and a version")
            kind = KIND_WORDS[words[0]]
            allowed = {"base", "root"} if kind in (16, 17) and origin != "refer" else set()
            if kind == 18 and origin != "refer":
                allowed = {"base"}
            options, marks = parse_options(words[4:], where, allowed)
            t = TypeDef(kind, words[1], words[2], words[3], where)
            t.origin = origin
            t.base = options.get("base")
            t.root = "root" in marks
            t.package = package
            if origin == "refer" and words[4:]:
                raise DescriptionError(f"{where}: a referred type takes no options")
            if kind == 17 and origin != "refer" and t.base is None:
                raise DescriptionError(f"{where}: fault {t.name} needs a base")
            if t.name in package.types or t.name in BUILTINS:
                raise DescriptionError(f"{where}: type {t.name} is declared twice")
            package.types[t.name] = t
            if origin != "refer":
                package.items.append(("type", t))
            current = t
        else:
            raise DescriptionError(f"{where}: cannot read {text.strip()!r}")
    if package.dir is None:
        raise DescriptionError(f"{path}:1: the description names no package")
    if package.versions_of is not None and package.versions:
        raise DescriptionError(f"{path}:1: a package lists its versions or takes another's, "
                               f"not both")
    for t in package.types.values():
        ns_parts, class_parts = split_name(t.name)
        t.namespace = cpp_namespace(package, ns_parts)
        t.class_parts = class_parts
        t.cpp = t.namespace + "::" + "::".join(class_parts)
        t.record = f"{t.namespace}::g{flat_name(t.name)}TypeInfo"
    return package


def known_types(package):
    """Every type the package may name: built-ins, imported (transitively), own."""
    known = dict(BUILTINS)
    seen = set()

    def add_imports(p):
        for imported in p.imports:
            if imported.path in seen:
                continue
            seen.add(imported.path)
            add_imports(imported)
            for t in imported.types.values():
                if t.origin != "refer":
                    known[t.name] = t
    add_imports(package)
    for t in package.types.values():
        if t.name in known and known[t.name].origin != "builtin":
            raise DescriptionError(f"{t.where}: type {t.name} is already declared by "
                                   f"{known[t.name].package.path}")
        known[t.name] = t
    return known


def resolve(package):
    """Checks the package and links names to types; returns the known types."""
    known = known_types(package)
    own = [t for kind, t in package.items if kind == "type"]
    # One wire name per version among the declared types.
    by_wire = {}
    declared = [t for t in known.values() if t.origin != "builtin" and t.package is not package]
    declared += [t for t in package.types.values()]
    for t in sorted(declared, key=lambda x: (x.package is package, x.where)):
        key = (t.version, t.wire)
        if key in by_wire:
            raise DescriptionError(f"{t.where}: wire name {t.wire} of version {t.version} "
                                   f"is already taken by {by_wire[key].name}")
        by_wire[key] = t
    for t in package.types.values():
        if t.base is not None:
            if t.base not in known:
                raise DescriptionError(f"{t.where}: unknown type {t.base}")
            base = known[t.base]
            if base.origin == "refer":
                raise DescriptionError(f"{t.where}: base {t.base} is only referred to; its class "
                                       f"is unknown here (import its package)")
            if t.kind == 18:
                if base.kind != 18:
                    raise DescriptionError(f"{t.where}: base {t.base} is no managed type")
                continue
            if base.kind not in (16, 17):
                raise DescriptionError(f"{t.where}: base {t.base} is no data-object type")
            if t.kind == 17 and base.kind != 17 and not t.root:
                raise DescriptionError(f"{t.where}: base {t.base} of a fault is no fault")
            if t.kind == 16 and base.kind != 16:
                raise DescriptionError(f"{t.where}: base {t.base} of a data type is a fault")
    for t in package.types.values():
        chain = [t.name]
        current = t
        while current.base is not None:
            if current.base in chain:
                raise DescriptionError(f"{t.where}: base cycle {' -> '.join(chain + [current.base])}")
            chain.append(current.base)
            current = known[current.base]
    defined = set()
    for kind, t in package.items:
        if kind != "type":
            continue
        if t.base is not None and known[t.base].package is package and t.base not in defined:
            raise DescriptionError(f"{t.where}: base {t.base} must be declared before {t.name}")
        if t.origin == "extern" and not t.root:
            raise DescriptionError(f"{t.where}: a hand-written type must be a root type")
        defined.add(t.name)
        for p in t.properties:
            if p.type_name not in known:
                raise DescriptionError(f"{p.where}: unknown type {p.type_name}")
            p.type = known[p.type_name]
            check_property(t, p)
            if t.kind == 18 and not p.flags & F_READONLY:
                raise DescriptionError(f"{p.where}: property {p.name} of the managed type "
                                       f"{t.name} is not read-only (F_READONLY)")
        for m in t.methods:
            resolve_method(t, m, known)
        if t.kind == 15 and not t.values:
            raise DescriptionError(f"{t.where}: enumeration {t.name} has no values")
    for t in own:
        names = set()
        accessors = set()
        for p in t.properties:
            if p.name in names:
                raise DescriptionError(f"{p.where}: property {p.name} is declared twice")
            if p.accessor in accessors:
                raise DescriptionError(f"{p.where}: the accessor Get{p.accessor} of "
                                       f"{t.name}.{p.name} is taken by another property")
            names.add(p.name)
            accessors.add(p.accessor)
        operations = {}
        for what, name, where in ([("method", m.name, m.where) for m in t.methods] +
                                  [("property", p.name, p.where) for p in t.properties]):
            op = operation_name(name, what, t, known)
            if op in operations:
                raise DescriptionError(f"{where}: the operation {op} of {t.name} is declared "
                                       f"twice")
            operations[op] = where
    version_list(package)
    return known


def operation_name(name, what, t, known):
    """A method's operation (its name, first letter upper-cased) or a
    property's read operation ("Is" for a boolean, "Get" otherwise)."""
    if what == "method":
        return upper_first(name)
    prop = next(p for p in t.properties if p.name == name)
    return ("Is" if prop.type.kind == 1 else "Get") + upper_first(name)


def resolve_method(t, m, known):
    if m.is_task != m.wire.endswith("_Task"):
        if m.is_task:
            raise DescriptionError(f"{m.where}: the task method {m.name} has a wire name "
                                   f"without \"_Task\"")
        raise DescriptionError(f"{m.where}: the wire name {m.wire} ends in \"_Task\" but "
                               f"{m.name} is no task")
    if m.result_name is not None:
        if m.result_name not in known:
            raise DescriptionError(f"{m.where}: unknown type {m.result_name}")
        m.result = Property("result", m.result_name, parse_flags(m.result_flags, m.where),
                            m.version, m.result_priv, None, m.where)
        m.result.type = known[m.result_name]
        check_value_type(m.result, m.where)
    names = set()
    for p in m.parameters:
        if p.type_name not in known:
            raise DescriptionError(f"{p.where}: unknown type {p.type_name}")
        if p.name in names:
            raise DescriptionError(f"{p.where}: parameter {p.name} is declared twice")
        names.add(p.name)
        p.type = known[p.type_name]
        check_value_type(p, p.where)
    for name in m.fault_names:
        if name not in known or known[name].kind != 17:
            raise DescriptionError(f"{m.where}: {name} is no known fault")
        m.faults.append(known[name])


def check_value_type(p, where):
    """A parameter or result whose class the generated code needs."""
    kind = p.type.kind
    if p.type.origin == "refer" and (kind in (16, 17) or kind == 15):
        raise DescriptionError(f"{where}: {p.type_name} is only referred to; its class is "
                               f"unknown here (import its package)")


def version_list(package):
    """The package's version list: (entries in list order, included sets by id,
    each in list order and holding the version itself)."""
    source = package
    while source.versions_of is not None:
        source = source.versions_of
    entries = source.versions
    by_name = {v.name: v for v in entries}
    for v in entries:
        for parent in v.parents:
            if parent not in by_name:
                raise DescriptionError(f"{v.where}: parent {parent} is not in the version list")
    order = {v.name: i for i, v in enumerate(entries)}
    included = {}

    def include(name, trail):
        if name in included:
            return included[name]
        if name in trail:
            raise DescriptionError(f"{by_name[name].where}: version cycle "
                                   f"{' -> '.join(trail + [name])}")
        found = {name}
        for parent in by_name[name].parents:
            found |= include(parent, trail + [name])
        included[name] = found
        return found
    for v in entries:
        include(v.name, [])
    return entries, {n: sorted(s, key=order.get) for n, s in included.items()}


def check_property(t, p):
    kind = p.type.kind
    link = p.flags & F_STRING_LINK
    if not link and p.type.origin == "refer" and (kind in (16, 17) or
                                                  (kind == 15 and p.flags & F_ARRAY)):
        raise DescriptionError(f"{p.where}: {p.type_name} is only referred to; its class is "
                               f"unknown here (import its package)")
    accessor = "Get" + (p.accessor or upper_first(p.name))
    if accessor in RESERVED_ACCESSORS:
        raise DescriptionError(f"{p.where}: the accessor {accessor} of {t.name}.{p.name} "
                               f"would hide an operation of every data object "
                               f"(name it with accessor=)")


# ---------------------------------------------------------------------------
# Member forms.

TEXT_KINDS = (8, 10, 12, 13, 14)
HOLDER_VALUE = {1: "bool", 2: "signed char", 3: "short", 4: "int", 5: "long", 6: "float",
                7: "double", 9: "Fundix::System::DateTime", 11: "Morvik::Binary",
                12: "Morvik::TypeName", 13: "Morvik::MethodName", 14: "Morvik::PropertyPath",
                15: "int32_t"}
# What out and in of the by-index callbacks point to, by kind.
IO_TYPE = {1: "bool", 2: "signed char", 3: "short", 4: "int", 5: "long", 6: "float",
           7: "double", 8: "std::string", 9: "Fundix::System::DateTime", 10: "std::string",
           11: "Morvik::Binary", 12: "std::string", 13: "std::string", 14: "std::string",
           15: "int32_t"}
ARRAY_ELEMENT = {1: "bool", 2: "signed char", 3: "short", 4: "int", 5: "long", 6: "float",
                 7: "double", 8: "std::string", 9: "Fundix::System::DateTime", 10: "Morvik::Uri",
                 11: "Morvik::Binary", 12: "Morvik::TypeName", 13: "Morvik::MethodName",
                 14: "Morvik::PropertyPath"}


def object_class(kind, type_def, array):
    """The class that holds a value of kind (an array of them when array)
    by reference: an array class, or the any, data, fault or reference
    class."""
    if array:
        if kind == 0:
            return "Morvik::DataArray<Morvik::Any>"
        if kind in ARRAY_ELEMENT:
            return f"Morvik::Array<{ARRAY_ELEMENT[kind]}>"
        if kind == 15:
            return f"Morvik::Array<{type_def.cpp}>"
        if kind in (16, 17):
            return f"Morvik::DataArray<{type_def.cpp}>"
        return "Morvik::DataArray<Morvik::MoRef>"
    return {0: "Morvik::Any", 18: "Morvik::MoRef"}.get(kind, type_def.cpp)


class Member:
    """How one property is held and handled by the generated class."""

    def __init__(self, owner, prop):
        self.prop = prop
        self.name = prop.name
        self.field = "_" + prop.name
        self.param = prop.name + "_" if prop.name in CPP_KEYWORDS else prop.name
        self.accessor = prop.accessor or upper_first(prop.name)
        flags = prop.flags
        self.flags = flags
        self.optional = bool(flags & F_OPTIONAL)
        self.compare_flags = flags & COMPARE_FLAGS
        kind = prop.type.kind
        if flags & F_STRING_LINK:
            kind = 8  # the value is the key text of the object linked to
        self.kind = kind
        if flags & F_ARRAY:
            self.form = "array"
            self.cls = object_class(kind, prop.type, True)
        elif kind in (0, 16, 17, 18):
            self.form = "ref"
            self.cls = object_class(kind, prop.type, False)
        elif self.optional and kind in (8, 10):
            self.form = "ostring"
            self.cls = "Morvik::Optional<std::string>"
        elif self.optional:
            self.form = "holder"
            self.cls = f"Morvik::Optional<{HOLDER_VALUE[kind]}>"
        elif kind in TEXT_KINDS:
            self.form = "text"
            self.cls = "std::string"
        elif kind == 9:
            self.form = "datetime"
            self.cls = "Fundix::System::DateTime"
        elif kind == 11:
            self.form = "binary"
            self.cls = "Morvik::Binary"
        else:
            self.form = "value"
            self.cls = HOLDER_VALUE[kind]

    # Declarations.
    def member_decl(self):
        if self.form == "array":
            return f"mutable Fundix::AtomicRef<{self.cls}> {self.field};"
        if self.form == "ref":
            return f"Fundix::Ref<{self.cls}> {self.field};"
        if self.form == "value":
            return f"{self.cls} {self.field}{{}};"
        return f"{self.cls} {self.field};"

    def param_decl(self):
        if self.form in ("array", "ref"):
            return f"{self.cls}* {self.param}"
        if self.form == "value":
            return f"{self.cls} {self.param}"
        return f"const {self.cls}& {self.param}"

    def getter_decl(self):
        if self.form in ("array", "ref"):
            return f"{self.cls}* Get{self.accessor}() const"
        if self.form == "value":
            return f"{self.cls} Get{self.accessor}() const"
        return f"const {self.cls}& Get{self.accessor}() const"

    def setter_decl(self):
        return f"void Set{self.accessor}({self.param_decl()})"

    def getter_body(self):
        if self.form == "array":
            return f"return Morvik::LazyArray({self.field});"
        if self.form == "ref":
            return f"return {self.field}.Get();"
        return f"return {self.field};"

    def setter_body(self):
        if self.form == "array":
            return f"Morvik::SetArray({self.field}, {self.param});"
        return f"{self.field} = {self.param};"

    # The operations.
    def copy_init(self):
        """Initializer in the copy constructor, or None for arrays (done in the body)."""
        if self.form == "array":
            return None
        if self.form == "ref":
            return f"{self.field}(Morvik::CloneRef<{self.cls}>(other.{self.field}.Get()))"
        return f"{self.field}(other.{self.field})"

    def fields_init(self):
        if self.form == "array":
            return None
        return f"{self.field}({self.param})"

    def equal_expr(self, other):
        f, o = self.field, f"{other}->{self.field}"
        if self.form == "array":
            return (f"Morvik::ArePropertiesEqual({f}.Peek(), {o}.Peek(), {self.compare_flags}, "
                    f"ignoreUnset)")
        if self.form == "ref":
            return (f"Morvik::ArePropertiesEqual({f}.Get(), {o}.Get(), {self.compare_flags}, "
                    f"ignoreUnset)")
        if self.form in ("holder", "ostring"):
            return f"Morvik::OptionalEqual({f}, {o}, ignoreUnset)"
        if self.form == "text" and self.kind == 14:
            return f"Morvik::ComparePropertyPaths({f}, {o}) == 0"
        return f"{f} == {o}"

    def diff_lines(self, other):
        f, o = self.field, f"{other}->{self.field}"
        path = f'path + ".{self.name}"'
        if self.form == "array":
            return [f"Morvik::DiffPropertyValues({f}.Peek(), {o}.Peek(), {path}, "
                    f"{self.compare_flags}, diffSet);"]
        if self.form == "ref":
            return [f"Morvik::DiffPropertyValues({f}.Get(), {o}.Get(), {path}, "
                    f"{self.compare_flags}, diffSet);"]
        if self.form in ("holder", "ostring"):
            test = f"!Morvik::OptionalEqual({f}, {o}, false)"
        else:
            test = f"!({self.equal_expr(other)})"
        return [f"if ({test}) {{", f"   diffSet.changed.push_back({path});", "}"]

    def memsize_lines(self):
        f = self.field
        if self.form == "array":
            return [f"if (const {self.cls}* array = {f}.Peek()) {{",
                    "   size += array->GetMemSize(sizeFn);", "}"]
        if self.form == "ref":
            return [f"if (!{f}.IsNull()) {{", f"   size += {f}->GetMemSize(sizeFn);", "}"]
        if self.form == "text" and self.kind in (8, 10, 14):
            return [f"size += sizeFn(Morvik::AllocatedCapacity({f}));"]
        if self.form == "binary":
            return [f"size += sizeFn({f}.capacity());"]
        if self.form == "ostring":
            return [f"if (const std::string* text = {f}.Peek()) {{",
                    "   size += sizeFn(sizeof(std::string)) + "
                    "sizeFn(Morvik::AllocatedCapacity(*text));", "}"]
        if self.form == "holder" and self.kind == 14:
            return [f"if ({f}.IsSet()) {{",
                    f"   size += sizeFn(Morvik::AllocatedCapacity({f}.Peek()));", "}"]
        if self.form == "holder" and self.kind == 11:
            return [f"if ({f}.IsSet()) {{", f"   size += sizeFn({f}.Peek().capacity());", "}"]
        return []

    # The by-index callbacks.
    def get_stmt(self):
        f = f"self->{self.field}"
        if self.form == "array":
            return f"Morvik::ObjectOut(out) = Morvik::LazyArray({f});"
        if self.form == "ref":
            return f"Morvik::ObjectOut(out) = {f}.Get();"
        io = IO_TYPE[self.kind]
        if self.form in ("holder", "ostring"):
            return f"*static_cast<{io}*>(out) = {f}.GetValue();"
        return f"*static_cast<{io}*>(out) = {f};"

    def set_stmt(self):
        if self.form in ("array", "ref"):
            return f"self->Set{self.accessor}(Morvik::NarrowIn<{self.cls}>(in));"
        io = IO_TYPE[self.kind]
        if self.form in ("holder", "ostring"):
            return f"self->{self.field}.SetValue(*static_cast<const {io}*>(in));"
        return f"self->{self.field} = *static_cast<const {io}*>(in);"

    def isset_expr(self):
        f = f"self->{self.field}"
        if self.form == "array":
            return f"Morvik::IsArraySet({f})"
        if self.form == "ref":
            return f"!{f}.IsNull()"
        if self.form in ("holder", "ostring"):
            return f"{f}.IsSet()"
        return "true"

    def reset_stmt(self):
        """None for a property whose reset does nothing (every required one)."""
        if not self.optional:
            return None
        if self.form == "array":
            return (f"self->Set{self.accessor}(Fundix::Ref<{self.cls}>(new {self.cls}()).Get());")
        if self.form == "ref":
            return f"self->Set{self.accessor}(nullptr);"
        return f"self->{self.field}.Reset();"


# ---------------------------------------------------------------------------
# Output.

def call(head, args, tail="", indent=0, width=100):
    """head(args)tail on one line, or with one argument per line when too long."""
    pad = " " * indent
    line = f"{pad}{head}({', '.join(args)}){tail}"
    if len(line) <= width or len(args) < 2:
        return [line]
    lead = f"{pad}{head}("
    lines = [lead + args[0] + ","]
    for arg in args[1:-1]:
        lines.append(" " * len(lead) + arg + ",")
    lines.append(" " * len(lead) + args[-1] + f"){tail}")
    return lines


def c_text(text):
    if text is None:
        return "nullptr"
    escaped = text.replace("\\", "\\\\").replace('"', '\\"')
    return f'"{escaped}"'


def short_class(t):
    return "::".join(t.class_parts)


def callbacks_class(t):
    return "".join(t.class_parts) + "Callbacks"


class Writer:
    def __init__(self):
        self.lines = []

    def __call__(self, line=""):
        self.lines.append(line)

    def block(self, lines, indent):
        for line in lines:
            self.lines.append(" " * indent + line if line else "")

    def text(self):
        return "\n".join(self.lines) + "\n"


class NamespaceTracker:
    """Opens and closes C++ namespaces as the output moves between them."""

    def __init__(self, out):
        self.out = out
        self.current = None

    def enter(self, namespace):
        if namespace == self.current:
            return
        self.leave()
        self.out(f"namespace {namespace} {{")
        self.out()
        self.current = namespace

    def leave(self):
        if self.current is not None:
            if self.out.lines and self.out.lines[-1]:
                self.out()
            self.out(f"}}  // namespace {self.current}")
            self.out()
            self.current = None


def constant_name(enum, value):
    return f"{enum.class_parts[-1].upper()}_{value.upper()}"


def generate(package, known):
    header = Writer()
    source = Writer()
    own = [t for kind, t in package.items if kind == "type" and t.origin == "own"]
    classes = [t for t in own if t.is_class]
    managed = [t for t in own if t.kind == 18]
    enums = [t for t in own if t.kind == 15]
    referred = [t for t in package.types.values() if t.origin == "refer"]
    for t in classes:
        t.members = [Member(t, p) for p in t.properties]

    def params_of(t):
        """The all-fields parameters of t: generated bases' first, roots' left out."""
        if t.root:
            return []
        inherited = params_of(known[t.base]) if t.base is not None else []
        return inherited + [Member(t, p) for p in t.properties]

    # Scopes: classes that only hold nested types of this package.
    nested = {}
    for t in own:
        if len(t.class_parts) > 1:
            scope = (t.namespace, tuple(t.class_parts[:-1]))
            nested.setdefault(scope, []).append(t)
    class_scopes = {(t.namespace, tuple(t.class_parts)) for t in classes + managed}
    for scope in nested:
        for length in range(1, len(scope[1])):
            outer = (scope[0], scope[1][:length])
            if outer not in nested and outer not in class_scopes:
                nested.setdefault(outer, [])

    banner = (f"// Generated by {GENERATOR} from {package.path}"
              f"{' (' + package.source + ')' if package.source else ''}. Do not edit.")

    # ---- header
    header(banner)
    header("#pragma once")
    header()
    for include in ["<cstddef>", "<cstdint>", "<string>"]:
        header(f"#include {include}")
    header()
    base_includes = ["fundix/main/exception.h", "fundix/system/dateTime.h", "morvik/dataType.h",
                     "morvik/enumType.h", "morvik/managedType.h", "morvik/typeInfo.h",
                     "morvik/typeMap.h", "morvik/version.h", "public/fundix/common.h",
                     "public/morvik/Primitive.h", "public/morvik/array.h",
                     "public/morvik/dataObject.h", "public/morvik/optional.h"]
    imported = [f"{p.dir}/types.h" for p in package.imports]
    if managed:
        imported.append(STUB_HEADER)
    for include in sorted(set(base_includes + imported)):
        header(f'#include "{include}"')
    header()

    ns = NamespaceTracker(header)
    # Forward declarations, scope classes and enumerations at namespace scope.
    for t in own:
        if t.kind == 15 and len(t.class_parts) > 1:
            continue
        if (t.is_class or t.kind == 18) and len(t.class_parts) > 1:
            continue
        ns.enter(t.namespace)
        if t.is_class or t.kind == 18:
            header(f"class {t.class_parts[0]};")
        else:
            emit_enum_decl(header, t, 0, namespace_scope=True)
    for (namespace, path) in sorted(nested):
        if (namespace, path) in class_scopes:
            continue
        if len(path) > 1 and (namespace, path[:-1]) in nested:
            continue  # declared inside its outer scope
        ns.enter(namespace)
        emit_scope(header, namespace, path, nested, class_scopes, 0)
    for t in own:
        ns.enter(t.namespace)
        header(f"extern const Morvik::TypeInfo {t.record.split('::')[-1]};")
        if t.is_class:
            header(f"extern const Morvik::DataTypeDescriptor "
                   f"g{flat_name(t.name)}Descriptor;")
        elif t.kind == 18:
            header(f"extern const Morvik::ManagedTypeDescriptor "
                   f"g{flat_name(t.name)}Descriptor;")
            header(f"// Filled by the type: its methods, then its properties' read methods,")
            header(f"// then a null entry.")
            header(f"extern Morvik::ManagedMethod* {method_objects_name(t)}"
                   f"[{len(t.methods) + len(t.properties) + 1}];")
        else:
            header(f"extern const Morvik::EnumTypeDescriptor g{flat_name(t.name)}Descriptor;")
    header()

    for kind, item in package.items:
        if kind == "include":
            ns.leave()
            header(f'#include "{item}"')
            header()
            continue
        t = item
        if t.origin == "own" and t.kind == 18:
            ns.enter(t.namespace)
            emit_managed_decl(header, t, nested, known)
            continue
        if t.origin != "own" or not t.is_class:
            continue
        ns.enter(t.namespace)
        emit_class_decl(header, t, params_of(t), nested, known)
    for t in managed:
        ns.enter(t.namespace)
        emit_stub_decl(header, t, known)
    ns.leave()
    emit_registrar_decl(header, package)

    header("namespace Morvik {")
    header()
    for t in own:
        header("template <>")
        header(f"Type* GetType<{t.cpp}>();")
    for t in enums:
        header(f"extern template class Primitive<{t.cpp}>;")
        header(f"extern template class Array<{t.cpp}>;")
    for t in classes:
        header(f"extern template class DataArray<{t.cpp}>;")
    header()
    header("}  // namespace Morvik")

    # ---- source
    source(banner)
    source(f'#include "{package.dir}/types.h"')
    source()
    source('#include "fundix/main/assert.h"')
    source('#include "morvik/diffMoProps.h"')
    source('#include "morvik/generatedCalls.h"')
    source('#include "morvik/propertyPath.h"')
    source('#include "public/morvik/dataMembers.h"')
    source()
    ns = NamespaceTracker(source)
    by_namespace = {}
    for t in sorted(referred, key=lambda x: x.name):
        by_namespace.setdefault(t.namespace, []).append(t)
    for namespace, types in sorted(by_namespace.items()):
        ns.enter(namespace)
        source("namespace {")
        source()
        source("// The types this package only points at.")
        for t in types:
            source(f"const Morvik::TypeInfo {t.record.split('::')[-1]} = {{Morvik::"
                   f"{KIND_NAMES[t.kind]}, {c_text(t.name)}, {c_text(t.wire)}, "
                   f"{c_text(t.version)}}};")
        source()
        source("}  // namespace")
        source()
    for t in own:
        ns.enter(t.namespace)
        if t.kind == 15:
            emit_enum_source(source, t)
        elif t.kind == 18:
            emit_managed_source(source, t, known, package.source)
        else:
            emit_class_source(source, t, params_of(t), known)
    ns.leave()
    emit_registrar_source(source, package, own)
    source("namespace Morvik {")
    source()
    for t in own:
        source("template <>")
        source(f"Type* GetType<{t.cpp}>() {{")
        if t.kind == 15:
            source(f"   static Type* const type = CreateEnumType<{t.cpp}>("
                   f"&{t.namespace}::g{flat_name(t.name)}Descriptor);")
        elif t.kind == 18:
            source(f"   static Type* const type = CreateManagedObjectType("
                   f"&{t.namespace}::g{flat_name(t.name)}Descriptor);")
        else:
            source(f"   static Type* const type = CreateDataObjectType("
                   f"&{t.namespace}::g{flat_name(t.name)}Descriptor);")
        source("   return type;")
        source("}")
        source()
    for t in enums:
        source(f"template class Primitive<{t.cpp}>;")
        source(f"template class Array<{t.cpp}>;")
        source(f"template class EnumTypeImpl<{t.cpp}>;")
    for t in classes:
        source(f"template class DataArray<{t.cpp}>;")
    source()
    source("}  // namespace Morvik")
    return header.text(), source.text()


# ---------------------------------------------------------------------------
# Managed types: values as they travel through the operations of an
# interface, and the interface, records and dispatcher of a type.

# The names a dispatcher or stub gives its own locals and arguments.
DISPATCH_LOCALS = {"self", "args", "target", "result", "methodIndex", "answer", "method"}


class Value:
    """A parameter or result of a method: how the interface takes it and how
    the argument list holds it."""

    def __init__(self, prop):
        self.prop = prop
        self.name = prop.name + "_" if prop.name in CPP_KEYWORDS | DISPATCH_LOCALS \
            else prop.name
        flags = prop.flags
        kind = prop.type.kind
        self.kind = kind
        self.optional = bool(flags & F_OPTIONAL)
        self.array = bool(flags & F_ARRAY)
        self.secret = bool(flags & F_SECRET)
        if self.array or kind in (0, 16, 17, 18):
            self.form = "object"
            self.cls = object_class(kind, prop.type, self.array)
        else:
            # The value's C++ type, and the class of its boxed form.
            if kind in TEXT_KINDS:
                self.cpp = "std::string"
                self.boxed = "std::string"
            elif kind == 15:
                self.cpp = "int32_t"
                self.boxed = prop.type.cpp
            else:
                self.cpp = HOLDER_VALUE[kind]
                self.boxed = self.cpp
            if self.optional:
                self.form = "optional"
            elif kind in TEXT_KINDS or kind in (9, 11):
                self.form = "text"
            else:
                self.form = "value"

    def param_decl(self):
        if self.form == "object":
            return f"{self.cls}* {self.name}"
        if self.form == "optional":
            return f"const Morvik::Optional<{self.cpp}>& {self.name}"
        if self.form == "text":
            return f"const {self.cpp}& {self.name}"
        return f"{self.cpp} {self.name}"

    def unpack(self, index):
        """The dispatcher's local for argument entry index."""
        if self.form == "object":
            return (f"Fundix::Ref<{self.cls}> {self.name} = "
                    f"Morvik::ArgumentObject<{self.cls}>(args, {index});")
        if self.form == "optional":
            return (f"Morvik::Optional<{self.cpp}> {self.name} = "
                    f"Morvik::ArgumentOptional<{self.boxed}, {self.cpp}>(args, {index});")
        return (f"{self.cpp} {self.name} = "
                f"Morvik::ArgumentValue<{self.boxed}, {self.cpp}>(args, {index});")

    def passed(self):
        return f"{self.name}.Get()" if self.form == "object" else self.name

    def pack(self, index):
        """The stub's statement that fills argument entry index. A secret
        text goes into a box that wipes it when the call has ended."""
        if self.form == "object":
            return f"args[{index}] = {self.name};"
        secret_text = self.secret and self.boxed == "std::string"
        if self.form == "optional":
            if secret_text:
                return f"args[{index}] = Morvik::BoxSecretOptional({self.name});"
            return f"args[{index}] = Morvik::BoxOptional<{self.boxed}, {self.cpp}>({self.name});"
        if secret_text:
            return f"args[{index}] = new Morvik::SecretText({self.name});"
        value = self.name if self.cpp == self.boxed else f"static_cast<{self.boxed}>({self.name})"
        return f"args[{index}] = new Morvik::Primitive<{self.boxed}>({value});"


class Operation:
    """One operation of an interface: a property's read operation or a
    method's, with its fixed entry of the method-object array."""

    def __init__(self, t, index, method=None, prop=None):
        self.index = index
        self.method = method
        self.prop = prop
        if method is not None:
            self.name = upper_first(method.name)
            self.params = [Value(p) for p in method.parameters]
            result = method.result
            self.is_task = method.is_task
        else:
            self.name = ("Is" if prop.type.kind == 1 else "Get") + upper_first(prop.name)
            self.params = []
            result = prop
            self.is_task = False
        self.result = None
        if self.is_task:
            # A task method answers the reference of the task it started.
            self.result_form = "object"
            self.result_cls = "Morvik::MoRef"
        elif result is None:
            self.result_form = "none"
        else:
            self.result = Value(result)
            # An optional value comes back in its holder, unset when the
            # answer holds none.
            self.result_form = self.result.form if self.result.form in ("object", "optional") \
                else "value"
            if self.result_form == "object":
                self.result_cls = self.result.cls
        taken = {p.name for p in self.params}
        self.out = "result"
        while self.out in taken:
            self.out += "_"

    def decl(self, qualifier=""):
        args = [p.param_decl() for p in self.params]
        if self.result_form == "object":
            args.append(f"Fundix::Ref<{self.result_cls}>& {self.out}")
        if self.result_form == "value":
            returned = self.result.cpp
        elif self.result_form == "optional":
            returned = f"Morvik::Optional<{self.result.cpp}>"
        else:
            returned = "void"
        return returned, f"{qualifier}{self.name}", args


def operations_of(t):
    """The interface's operations in interface order (properties, then
    methods), each with its entry (methods first, then properties)."""
    count = len(t.methods)
    ops = [Operation(t, count + j, prop=p) for j, p in enumerate(t.properties)]
    ops += [Operation(t, i, method=m) for i, m in enumerate(t.methods)]
    return ops


def interface_base(t, known):
    if t.base is None or t.base == "idlex.ManagedObject":
        return "Morvik::ManagedObject"
    return known[t.base].cpp


def method_objects_name(t):
    return f"g{flat_name(t.name)}MethodObjects"


def emit_managed_decl(out, t, nested, known):
    simple = t.class_parts[-1]
    out(f"// {t.name}, wire name {t.wire}, since {t.version}.")
    out(f"class {short_class(t)} : public virtual {interface_base(t, known)} {{")
    out("public:")
    for inner in nested.get((t.namespace, tuple(t.class_parts)), []):
        if inner.kind == 15:
            emit_enum_decl(out, inner, 3, namespace_scope=False)
        else:
            out(f"   class {inner.class_parts[-1]};")
            if inner.kind == 18:
                out(f"   class {inner.class_parts[-1]}Stub;")
    out("   Morvik::ManagedObjectType* GetType() const override;")
    ops = operations_of(t)
    if ops:
        out()
    for op in ops:
        returned, name, args = op.decl()
        what = (f"entry {op.index}: read of {op.prop.name}" if op.prop is not None
                else f"entry {op.index}: {op.method.name}, wire name {op.method.wire}")
        out(f"   // {what}.")
        for line in call(f"virtual {returned} {name}", args, " = 0;", 3):
            out(line)
    out("};")
    out()


def emit_managed_source(out, t, known, source_path):
    flat = flat_name(t.name)
    name = short_class(t)
    base = known[t.base] if t.base is not None else BUILTINS["idlex.ManagedObject"]
    count = len(t.methods) + len(t.properties) + 1
    out(f"const Morvik::TypeInfo g{flat}TypeInfo = {{Morvik::KIND_MANAGEDOBJECT, "
        f"{c_text(t.name)}, {c_text(t.wire)}, {c_text(t.version)}}};")
    out()
    out(f"Morvik::ManagedMethod* {method_objects_name(t)}[{count}] = {{}};")
    out()
    out("namespace {")
    out()
    out(f"const Morvik::PropertyDescriptor g{flat}Properties[] = {{")
    for p in t.properties:
        out(f"   {{{c_text(p.name)}, {c_text(p.priv)}, {c_text(p.msgid)}, &{p.type.record}, "
            f"{p.flags}, {c_text(p.version)}}},")
    out("   {nullptr, nullptr, nullptr, nullptr, 0xFFFFFFFF, nullptr},")
    out("};")
    out()
    for m in t.methods:
        mflat = flat + upper_first(m.name)
        out(f"const Morvik::ParameterDescriptor g{mflat}Parameters[] = {{")
        for p in m.parameters:
            out(f"   {{{c_text(p.name)}, {c_text(p.priv)}, &{p.type.record}, {p.flags}, "
                f"{c_text(p.version)}}},")
        out("   {nullptr, nullptr, nullptr, 0xFFFFFFFF, nullptr},")
        out("};")
        faults = "".join(f"&{f.record}, " for f in m.faults)
        out(f"const Morvik::TypeInfo* const g{mflat}Faults[] = {{{faults}nullptr}};")
        out()
    out(f"const Morvik::MethodDescriptor g{flat}Methods[] = {{")
    for m in t.methods:
        mflat = flat + upper_first(m.name)
        r = m.result
        result = (f'"result", {c_text(r.priv)}, &{r.type.record}, {r.flags}, {c_text(r.version)}'
                  if r is not None else "nullptr, nullptr, nullptr, 0, nullptr")
        out(f"   {{{c_text(m.name)}, {c_text(m.wire)}, {c_text(m.priv)}, nullptr,")
        out(f"    {result},")
        out(f"    g{mflat}Parameters, g{mflat}Faults, {int(m.is_task)}, {int(m.is_internal)}, "
            f"{c_text(m.version)}}},")
    out("   {nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, 0xFFFFFFFF, nullptr,")
    out("    nullptr, nullptr, 0, 0, nullptr},")
    out("};")
    out()
    dispatch = f"{''.join(t.class_parts)}Dispatch"
    ops = sorted(operations_of(t), key=lambda op: op.index)
    out(f"// The dispatcher of {t.name}: calls operation methodIndex of target (entries")
    out("// numbered as the method-object array; an index naming none does nothing).")
    used = "args" if any(op.params for op in ops) else ""
    index = " methodIndex" if ops else ""
    out(f"void {dispatch}(Morvik::ManagedObject* target, int32_t{index},")
    out(f"{' ' * (len(dispatch) + 6)}const Morvik::ArgumentList&{' ' + used if used else ''}, "
        f"Fundix::Ref<Morvik::Any>& result) {{")
    out("   result = nullptr;")
    if ops:
        out(f"   {name}* self = Morvik::Narrow<{name}>(target);")
    else:
        out(f"   Morvik::Narrow<{name}>(target);")
    if ops:
        out("   switch (methodIndex) {")
        for op in ops:
            out(f"      case {op.index}: {{")
            for i, p in enumerate(op.params):
                out(f"         {p.unpack(i)}")
            args = [p.passed() for p in op.params]
            if op.result_form == "object":
                out(f"         Fundix::Ref<{op.result_cls}> answer;")
                for line in call(f"self->{op.name}", args + ["answer"], ";", 9):
                    out(line)
                out("         result = answer.Get();")
            elif op.result_form == "value":
                r = op.result
                for line in call(f"{r.cpp} answer = self->{op.name}", args, ";", 9):
                    out(line)
                boxed = "answer" if r.cpp == r.boxed else f"static_cast<{r.boxed}>(answer)"
                out(f"         result = new Morvik::Primitive<{r.boxed}>({boxed});")
            elif op.result_form == "optional":
                r = op.result
                for line in call(f"Morvik::Optional<{r.cpp}> answer = self->{op.name}", args,
                                 ";", 9):
                    out(line)
                out(f"         result = Morvik::BoxOptional<{r.boxed}, {r.cpp}>(answer);")
            else:
                for line in call(f"self->{op.name}", args, ";", 9):
                    out(line)
            out("         return;")
            out("      }")
        out("      default:")
        out("         return;")
        out("   }")
    out("}")
    out()
    emit_stub_factory(out, t)
    out("}  // namespace")
    out()
    stub = stub_factory_name(t)
    out(f"const Morvik::ManagedTypeDescriptor g{flat}Descriptor = {{")
    out(f"   &g{flat}TypeInfo, &{base.record}, g{flat}Properties, g{flat}Methods, {dispatch},")
    out(f"   {stub}, {method_objects_name(t)},")
    out("};")
    out()
    out(f"Morvik::ManagedObjectType* {name}::GetType() const {{")
    out(f"   return Morvik::GetTypeHelper<{name}, Morvik::ManagedObjectType>();")
    out("}")
    out()
    emit_stub_source(out, t, known)


# Stubs stand on the stub runtime of the SOAP client.
STUB_HEADER = "morvik/client.h"


def stub_class(t):
    return short_class(t) + "Stub"


def stub_base(t, known):
    if t.base is None or t.base == "idlex.ManagedObject":
        return "Morvik::StubImpl"
    base = known[t.base]
    return "::".join(base.cpp.split("::")[:-1] + [base.class_parts[-1] + "Stub"])


def emit_stub_decl(out, t, known):
    simple = t.class_parts[-1] + "Stub"
    out(f"// The client stub of {t.name}: every operation is a call through the stub")
    out("// runtime with the method object of its entry.")
    out(f"class {stub_class(t)} : public virtual {short_class(t)}, public {stub_base(t, known)} {{")
    out("public:")
    out(f"   {simple}(const std::string& moId, Morvik::StubAdapter* adapter,")
    out(f"   {' ' * len(simple)} Morvik::RequestContext* context);")
    ops = operations_of(t)
    if ops:
        out()
    for op in ops:
        returned, name, args = op.decl()
        for line in call(f"{returned} {name}", args, " override;", 3):
            out(line)
    out("};")
    out()


def emit_stub_source(out, t, known):
    cls = stub_class(t)
    simple = t.class_parts[-1] + "Stub"
    objects = method_objects_name(t)
    out(f"{cls}::{simple}(const std::string& moId, Morvik::StubAdapter* adapter,")
    out(f"{' ' * (len(cls) + len(simple) + 3)}Morvik::RequestContext* context)")
    out(f"   : {stub_base(t, known)}(moId, adapter, context) {{}}")
    out()
    for op in operations_of(t):
        returned, name, args = op.decl(f"{cls}::")
        for line in call(f"{returned} {name}", args, " {"):
            out(line)
        out(f"   Morvik::ArgumentList args({len(op.params)});")
        for i, p in enumerate(op.params):
            out(f"   {p.pack(i)}")
        out(f"   Morvik::ManagedMethod* method = {objects}[{op.index}];")
        out("   Fundix::Ref<Morvik::Any> answer;")
        out("   InvokeMethod(method, args, answer);")
        if op.result_form == "none":
            out("   Morvik::CheckNoResult(answer, method);")
        elif op.result_form == "object":
            out(f"   {op.out} = Morvik::Narrow<{op.result_cls}>(answer.Get());")
            if not op.is_task and op.result.array:
                out(f"   if ({op.out}.IsNull()) {{")
                out(f"      {op.out} = new {op.result_cls}();")
                out("   }")
        elif op.result_form == "optional":
            r = op.result
            out(f"   return Morvik::ResultOptional<{r.boxed}, {r.cpp}>(answer);")
        else:
            r = op.result
            out(f"   return Morvik::ResultValue<{r.boxed}, {r.cpp}>(answer, method);")
        out("}")
        out()


def emit_stub_factory(out, t):
    out(f"// The stub factory of {t.name}.")
    out(f"Morvik::Stub* {stub_factory_name(t)}(const std::string& moId, "
        f"Morvik::StubAdapter* adapter,")
    out(f"{' ' * (len(stub_factory_name(t)) + 14)}Morvik::RequestContext* context) {{")
    out(f"   return new {stub_class(t)}(moId, adapter, context);")
    out("}")
    out()


def stub_factory_name(t):
    return f"New{''.join(t.class_parts)}Stub"


# The lines of the source positions the registrars of the known packages
# report a missing version map or type map with; other packages report
# their generated line.
REGISTRAR_LINES = {
    "jex/idlex/core/types": (3208, 3243),
    "jex/idlex/jex/vm/guest/types": (2574, 2812),
    "jex/idlex/jex/vm/check/types": (914, 1152),
    "jex/idlex/reflect/types": (1538, 1556),
}


def registrar_namespace(package):
    return "Morvik::Registration::" + "".join(upper_first(c) for c in package.dir.split("/"))


def emit_registrar_decl(out, package):
    out(f"namespace {registrar_namespace(package)} {{")
    out()
    out("// The package's registration: its version list, the versions each includes")
    out("// (itself among them), then its types, managed types first, then data and")
    out("// fault types, then enumerations. Constructing one registers into the")
    out("// process-wide maps.")
    out("class TypeRegistrar {")
    out("public:")
    out("   TypeRegistrar();")
    out()
    out("   // The two steps, each into the map given (null fails the assertion).")
    out("   static void RegisterVersions(Morvik::VersionMap* versionMap);")
    out("   static void RegisterTypes(Morvik::TypeMap* typeMap);")
    out("};")
    out()
    out(f"}}  // namespace {registrar_namespace(package)}")
    out()


def emit_registrar_source(out, package, own):
    entries, included = version_list(package)
    source = package.source or package.dir
    lines = REGISTRAR_LINES.get(package.source)
    out(f"namespace {registrar_namespace(package)} {{")
    out()
    out("namespace {")
    out()
    if entries:
        emit_version_tables(out, entries, included)
    groups = ([t for t in own if t.kind == 18] + [t for t in own if t.is_class] +
              [t for t in own if t.kind == 15])
    if groups:
        out("using TypeGetter = Morvik::Type* (*)();")
        out("const TypeGetter kTypes[] = {")
        for t in groups:
            out(f"   Morvik::GetType<{t.cpp}>,")
        out("};")
        out()
    out("}  // namespace")
    out()
    emit_registrar_body(out, package, entries, groups, source, lines)


def emit_version_tables(out, entries, included):
    out("struct VersionRecord {")
    out("   const char* name;")
    out("   const char* nameSpace;")
    out("   const char* wsdlVersion;")
    out("   bool isNamespaceDefault;")
    out("   const char* taskTypeName;")
    out("   bool isTaskSuffixOptional;")
    out("   const char* serviceNamespace;")
    out("};")
    out()
    out("const VersionRecord kVersions[] = {")
    for v in entries:
        out(f"   {{{c_text(v.name)}, {c_text(v.namespace)}, {c_text(v.wsdl)}, "
            f"{str(v.default).lower()}, {c_text(v.task)}, {str(v.suffix_optional).lower()}, "
            f"{c_text(v.service)}}},")
    out("};")
    out()
    out("// Each version with every version it includes, in list order.")
    out("const char* const kIncluded[][2] = {")
    for v in entries:
        for parent in included[v.name]:
            out(f"   {{{c_text(v.name)}, {c_text(parent)}}},")
    out("};")
    out()


def emit_registrar_body(out, package, entries, groups, source, lines):
    out("TypeRegistrar::TypeRegistrar() {")
    out("   RegisterVersions(Morvik::GetVersionMap());")
    out("   RegisterTypes(Morvik::GetTypeMap());")
    out("}")
    out()

    def assertion(expr, line_index):
        line = "__LINE__" if lines is None else str(lines[line_index])
        out(f"   if ({expr.split(' ')[0]} == nullptr) {{")
        out(f"      Fundix::AssertFailed({c_text(expr)}, {c_text(source)}, {line});")
        out("   }")
    out("void TypeRegistrar::RegisterVersions(Morvik::VersionMap* versionMap) {")
    assertion("versionMap != __null", 0)
    if entries:
        out("   for (const VersionRecord& v : kVersions) {")
        out("      versionMap->AddVersion(v.name, v.nameSpace, v.wsdlVersion, "
            "v.isNamespaceDefault,")
        out("                             v.taskTypeName, v.isTaskSuffixOptional, "
            "v.serviceNamespace);")
        out("   }")
        out("   for (const auto& pair : kIncluded) {")
        out("      versionMap->AddVersionParent(pair[0], pair[1]);")
        out("   }")
    out("}")
    out()
    out(f"void TypeRegistrar::RegisterTypes(Morvik::TypeMap* typeMap) {{")
    assertion("typeMap != __null", 1)
    if groups:
        out("   for (TypeGetter getter : kTypes) {")
        out("      typeMap->AddType(getter());")
        out("   }")
    out("}")
    out()
    out(f"}}  // namespace {registrar_namespace(package)}")
    out()


def emit_enum_decl(out, t, indent, namespace_scope):
    pad = " " * indent
    name = t.class_parts[-1]
    out(f"{pad}// {t.name}, wire name {t.wire}: the value index of one of its names.")
    out(f"{pad}enum class {name} : int32_t {{}};")
    storage = "inline constexpr" if namespace_scope else "static constexpr"
    for value in t.values:
        out(f"{pad}{storage} const char* {constant_name(t, value)} = {c_text(value)};")
    out()


def emit_scope(out, namespace, path, nested, class_scopes, indent):
    pad = " " * indent
    out(f"{pad}// The scope of the types named {'.'.join(path)}.*.")
    out(f"{pad}class {path[-1]} {{")
    out(f"{pad}public:")
    for t in nested.get((namespace, path), []):
        if t.kind == 15:
            emit_enum_decl(out, t, indent + 3, namespace_scope=False)
        else:
            out(f"{pad}   class {t.class_parts[-1]};")
    for inner in sorted(nested):
        if inner[0] == namespace and len(inner[1]) == len(path) + 1 and inner[1][:-1] == path \
                and inner not in class_scopes:
            emit_scope(out, namespace, inner[1], nested, class_scopes, indent + 3)
    out(f"{pad}}};")
    out()


def class_head(t, known):
    if t.base is None:
        return "Morvik::DataObject"
    return known[t.base].cpp


def emit_class_decl(out, t, params, nested, known):
    name = short_class(t)
    simple = t.class_parts[-1]
    base = class_head(t, known)
    is_fault = t.kind == 17
    out(f"// {t.name}, wire name {t.wire}, since {t.version}.")
    out(f"class {name} : public {base} {{")
    out("public:")
    if is_fault:
        out("   class Exception : public " + base + "::Exception {")
        out("   public:")
        out(f"      // Carries fault (not null); the message is the fault's type name.")
        out(f"      explicit Exception({simple}* fault);")
        out(f"      // Carries a new default fault.")
        out(f"      Exception();")
        if params:
            explicit = "explicit " if len(params) == 1 else ""
            out(f"      // Carries a new fault made from these values.")
            for line in call(f"{explicit}Exception", [p.param_decl() for p in params], ";", 6):
                out(line)
        out("      Exception(const Exception& other) = default;")
        out("      Exception& operator=(const Exception&) = delete;")
        out("      ~Exception() override;")
        out()
        out(f"      {simple}* GetFault() const;")
        out("      Exception* Clone() const override { return new Exception(*this); }")
        out("      [[noreturn]] void Throw() const override { throw Exception(*this); }")
        out("   };")
        out()
    for inner in nested.get((t.namespace, tuple(t.class_parts)), []):
        if inner.kind == 15:
            emit_enum_decl(out, inner, 3, namespace_scope=False)
        else:
            out(f"   class {inner.class_parts[-1]};")
    out(f"   {simple}();")
    out(f"   // Deep: referenced data objects and arrays are cloned.")
    out(f"   {simple}(const {simple}& other);")
    if params:
        explicit = "explicit " if len(params) == 1 else ""
        for line in call(f"{explicit}{simple}", [p.param_decl() for p in params], ";", 3):
            out(line)
    out(f"   {simple}& operator=(const {simple}&) = delete;")
    out(f"   ~{simple}() override;")
    out()
    for m in t.members:
        out(f"   {m.getter_decl()};")
        out(f"   {m.setter_decl()};")
    if t.members:
        out()
    out("   Morvik::Type* GetType() const override;")
    out("   size_t GetMemSize(const Morvik::SizeFn& sizeFn) const override;")
    out("   Morvik::Any* Clone() const override;")
    out("   bool IsEqual(const Morvik::Any* obj, bool ignoreUnset) const override;")
    if not is_fault:
        out("   void DiffProperties(const Morvik::Any* obj, const std::string& path,")
        out("                       Morvik::DiffSet& diffSet) const override;")
    out("   Morvik::DataObjectType* GetDataType() const override;")
    if is_fault:
        out("   [[noreturn]] void Throw() override;")
        out("   Exception* NewException() override;")
    out()
    out("private:")
    out(f"   friend class {callbacks_class(t)};")
    if t.members:
        out()
    for m in t.members:
        out(f"   {m.member_decl()}")
    out("};")
    out()


def emit_enum_source(out, t):
    flat = flat_name(t.name)
    owner = "::".join(t.class_parts[:-1])
    prefix = owner + "::" if owner else ""
    out(f"const Morvik::TypeInfo g{flat}TypeInfo = {{Morvik::KIND_ENUM, {c_text(t.name)}, "
        f"{c_text(t.wire)}, {c_text(t.version)}}};")
    out()
    out("namespace {")
    out()
    out(f"const char* const g{flat}Values[] = {{")
    for value in t.values:
        out(f"   {prefix}{constant_name(t, value)},")
    out("   nullptr,")
    out("};")
    out()
    out("}  // namespace")
    out()
    out(f"const Morvik::EnumTypeDescriptor g{flat}Descriptor = {{&g{flat}TypeInfo, "
        f"g{flat}Values}};")
    out()


def emit_class_source(out, t, params, known):
    flat = flat_name(t.name)
    name = short_class(t)
    simple = t.class_parts[-1]
    base = class_head(t, known)
    base_type = known[t.base] if t.base is not None else None
    is_fault = t.kind == 17
    callbacks = callbacks_class(t)
    members = t.members

    out(f"const Morvik::TypeInfo g{flat}TypeInfo = {{Morvik::{KIND_NAMES[t.kind]}, "
        f"{c_text(t.name)}, {c_text(t.wire)}, {c_text(t.version)}}};")
    out()
    out("namespace {")
    out()
    out(f"const Morvik::PropertyDescriptor g{flat}Properties[] = {{")
    for m in members:
        p = m.prop
        out(f"   {{{c_text(p.name)}, {c_text(p.priv)}, {c_text(p.msgid)}, &{p.type.record}, "
            f"{p.flags}, {c_text(p.version)}}},")
    out("   {nullptr, nullptr, nullptr, nullptr, 0xFFFFFFFF, nullptr},")
    out("};")
    out()
    out("}  // namespace")
    out()

    # The by-index callbacks.
    out(f"// The by-index accessors of {t.name}: index = own property number; an index")
    out("// beyond the table does nothing (isSet answers true).")
    out(f"class {callbacks} {{")
    out("public:")
    used = bool(members)
    args = ("obj, int32_t index, void* out" if used else "obj, int32_t, void*")
    out(f"   static void Get(Morvik::DataObject* {args}) {{")
    emit_switch(out, t, members, lambda m: [m.get_stmt(), "return;"], used)
    out("   }")
    out()
    args = ("obj, int32_t index, const void* in" if used else "obj, int32_t, const void*")
    out(f"   static void Set(Morvik::DataObject* {args}) {{")
    emit_switch(out, t, members, lambda m: [m.set_stmt(), "return;"], used)
    out("   }")
    out()
    tested = any(m.isset_expr() != "true" for m in members)
    args = "obj, int32_t index" if tested else "obj, int32_t"
    out(f"   static bool IsSet(Morvik::DataObject* {args}) {{")
    if tested:
        out(f"      {name}* self = Morvik::Narrow<{name}>(obj);")
        out("      switch (index) {")
        for i, m in enumerate(members):
            out(f"         case {i}:")
            out(f"            return {m.isset_expr()};")
        out("         default:")
        out("            return true;")
        out("      }")
    else:
        out(f"      Morvik::Narrow<{name}>(obj);")
        out("      return true;")
    out("   }")
    out()
    resets = [(i, m) for i, m in enumerate(members) if m.reset_stmt() is not None]
    args = "obj, int32_t index" if resets else "obj, int32_t"
    out(f"   static void Reset(Morvik::DataObject* {args}) {{")
    if resets:
        out(f"      {name}* self = Morvik::Narrow<{name}>(obj);")
        out("      switch (index) {")
        for i, m in resets:
            out(f"         case {i}:")
            out(f"            {m.reset_stmt()}")
            out("            return;")
        out("         default:")
        out("            return;")
        out("      }")
    else:
        out(f"      Morvik::Narrow<{name}>(obj);")
    out("   }")
    out()
    out(f"   static Morvik::DataObject* Create() {{ return new {name}(); }}")
    out(f"   static Morvik::DataArrayBase* CreateArray() {{ return new Morvik::DataArray<{name}>(); }}")
    out("};")
    out()
    base_record = f"&{base_type.record}" if base_type is not None else "nullptr"
    out(f"const Morvik::DataTypeDescriptor g{flat}Descriptor = {{")
    out(f"   &g{flat}TypeInfo, {base_record}, g{flat}Properties,")
    out(f"   {callbacks}::Get, {callbacks}::Set, {callbacks}::IsSet, {callbacks}::Reset,")
    out(f"   {callbacks}::Create, {callbacks}::CreateArray,")
    out("};")
    out()

    # Exception.
    if is_fault:
        out(f"{name}::Exception::Exception({simple}* fault) : {base}::Exception(fault) {{}}")
        out()
        out(f"{name}::Exception::Exception() : Exception(Fundix::Ref<{simple}>(new {simple}()).Get()) {{}}")
        out()
        if params:
            for line in call(f"{name}::Exception::Exception", [p.param_decl() for p in params]):
                out(line)
            args = ", ".join(p.param for p in params)
            out(f"   : Exception(Fundix::Ref<{simple}>(new {simple}({args})).Get()) {{}}")
            out()
        out(f"{name}::Exception::~Exception() = default;")
        out()
        out(f"{name}* {name}::Exception::GetFault() const {{")
        out(f"   return Morvik::Narrow<{simple}>(Morvik::MethodFault::Exception::GetFault());")
        out("}")
        out()

    # Constructors and destructor.
    out(f"{name}::{simple}() = default;")
    out()
    inits = [f"{base}(other)"] + [m.copy_init() for m in members if m.copy_init()]
    arrays = [m for m in members if m.form == "array"]
    out(f"{name}::{simple}(const {simple}& other)")
    emit_inits(out, inits, arrays and [f"Morvik::CopyArray({m.field}, other.{m.field});"
                                       for m in arrays])
    out()
    if params:
        for line in call(f"{name}::{simple}", [p.param_decl() for p in params]):
            out(line)
        inherited = params[:len(params) - len(members)]
        base_init = f"{base}({', '.join(p.param for p in inherited)})" if inherited else f"{base}()"
        inits = [base_init] + [m.fields_init() for m in members if m.fields_init()]
        emit_inits(out, inits, [f"{m.field}.Set({m.param});" for m in arrays])
        out()
    out(f"{name}::~{simple}() = default;")
    out()

    # Accessors.
    for m in members:
        out(f"{m.getter_decl().replace(' Get', f' {name}::Get', 1)} {{")
        out(f"   {m.getter_body()}")
        out("}")
        out()
        out(f"{m.setter_decl().replace('void Set', f'void {name}::Set', 1)} {{")
        out(f"   {m.setter_body()}")
        out("}")
        out()

    # The operations of a data object.
    out(f"Morvik::Type* {name}::GetType() const {{ return Morvik::GetType<{name}>(); }}")
    out()
    base_size = "Morvik::DataObject" if t.base is None else base
    out(f"size_t {name}::GetMemSize(const Morvik::SizeFn& sizeFn) const {{")
    out(f"   size_t size = sizeFn(sizeof({simple})) + {base}::GetMemSize(sizeFn) -")
    out(f"                 sizeFn(sizeof({base_size}));")
    for m in members:
        for line in m.memsize_lines():
            out(f"   {line}")
    out("   return size;")
    out("}")
    out()
    out(f"Morvik::Any* {name}::Clone() const {{ return new {simple}(*this); }}")
    out()
    out(f"bool {name}::IsEqual(const Morvik::Any* obj, bool ignoreUnset) const {{")
    if members:
        out(f"   const {simple}* other = dynamic_cast<const {simple}*>(obj);")
        out(f"   if (!{base}::IsEqual(obj, ignoreUnset) || other == nullptr) {{")
        out("      return false;")
        out("   }")
        exprs = [m.equal_expr("other") for m in members]
        out(f"   return {exprs[0]}" + ("" if len(exprs) > 1 else ";"))
        for i, e in enumerate(exprs[1:], 1):
            out(f"          && {e}" + (";" if i == len(exprs) - 1 else ""))
    else:
        out(f"   return {base}::IsEqual(obj, ignoreUnset);")
    out("}")
    out()
    if not is_fault:
        out(f"void {name}::DiffProperties(const Morvik::Any* obj, const std::string& path,")
        out(f"{' ' * (len(name) + 22)}Morvik::DiffSet& diffSet) const {{")
        out(f"   {base}::DiffProperties(obj, path, diffSet);")
        if members:
            out(f"   const {simple}* other = dynamic_cast<const {simple}*>(obj);")
            out("   if (other == nullptr) {")
            out("      return;")
            out("   }")
            for m in members:
                for line in m.diff_lines("other"):
                    out(f"   {line}")
        out("}")
        out()
    out(f"Morvik::DataObjectType* {name}::GetDataType() const {{")
    out(f"   return Morvik::GetTypeHelper<{name}, Morvik::DataObjectType>();")
    out("}")
    out()
    if is_fault:
        out(f"void {name}::Throw() {{ throw Exception(this); }}")
        out()
        out(f"{name}::Exception* {name}::NewException() {{ return new Exception(this); }}")
        out()


def emit_switch(out, t, members, body, used):
    name = short_class(t)
    if not used:
        out(f"      Morvik::Narrow<{name}>(obj);")
        return
    out(f"      {name}* self = Morvik::Narrow<{name}>(obj);")
    out("      switch (index) {")
    for i, m in enumerate(members):
        out(f"         case {i}:")
        for line in body(m):
            out(f"            {line}")
    out("         default:")
    out("            return;")
    out("      }")


def emit_inits(out, inits, body):
    for i, init in enumerate(inits):
        lead = "   : " if i == 0 else "     "
        if i < len(inits) - 1:
            out(f"{lead}{init},")
        else:
            out(f"{lead}{init} {{" + ("" if body else "}"))
    if body:
        for line in body:
            out(f"   {line}")
        out("}")


# ---------------------------------------------------------------------------

def all_descriptions(package, seen=None):
    if seen is None:
        seen = []
    if package.path not in seen:
        seen.append(package.path)
        for imported in package.imports:
            all_descriptions(imported, seen)
        if package.versions_of is not None:
            all_descriptions(package.versions_of, seen)
    return seen


def run(top, description):
    """(header text, source text, descriptions read) of a description."""
    package = parse(top, description)
    known = resolve(package)
    header, source = generate(package, known)
    return header, source, all_descriptions(package)


def write_if_changed(path, text):
    try:
        with open(path, encoding="utf-8") as f:
            if f.read() == text:
                return
    except OSError:
        pass
    with open(path, "w", encoding="utf-8") as f:
        f.write(text)


def main(argv=None):
    parser = argparse.ArgumentParser(description="Generates the bindings of an Idlex package.")
    parser.add_argument("--top", required=True, help="the top of the source tree")
    parser.add_argument("--out", required=True, help="where types.h and types.cpp go")
    parser.add_argument("--depfile", help="a depfile naming every description read")
    parser.add_argument("description", help="the description, relative to --top")
    args = parser.parse_args(argv)
    try:
        header, source, read = run(args.top, args.description)
    except DescriptionError as e:
        print(f"{e}", file=sys.stderr)
        return 1
    os.makedirs(args.out, exist_ok=True)
    write_if_changed(os.path.join(args.out, "types.h"), header)
    write_if_changed(os.path.join(args.out, "types.cpp"), source)
    if args.depfile:
        inputs = [os.path.join(args.top, p) for p in read] + [os.path.join(args.top, GENERATOR)]
        target = os.path.join(args.out, "types.h")
        with open(args.depfile, "w", encoding="utf-8") as f:
            f.write(f"{target}: " + " ".join(p.replace(" ", "\\ ") for p in inputs) + "\n")
    return 0


if __name__ == "__main__":
    sys.exit(main())
