"""Tests of the binding generator: the golden files of the test descriptions,
the refusals of bad descriptions, and the naming rules."""
import os
import sys
import tempfile
import textwrap
import unittest

HERE = os.path.dirname(os.path.abspath(__file__))
TOP = os.path.normpath(os.path.join(HERE, "..", ".."))
sys.path.insert(0, HERE)

import idlexgen  # noqa: E402


def read(path):
    with open(path, encoding="utf-8") as f:
        return f.read()


class GoldenTest(unittest.TestCase):
    """The test descriptions regenerate the golden files byte for byte; after
    a deliberate change of the output, regenerate them with
    idlexgen.py --top . --out idlex/gen/golden/<name> idlex/gen/testdata/<name>.types"""

    def test_each_description_gives_its_golden_files(self):
        for name in ("check", "guest"):
            with self.subTest(name=name):
                header, source, _ = idlexgen.run(TOP, f"idlex/gen/testdata/{name}.types")
                golden = os.path.join(HERE, "golden", name)
                self.assertEqual(read(os.path.join(golden, "types.h")), header)
                self.assertEqual(read(os.path.join(golden, "types.cpp")), source)

    def test_the_command_writes_both_files_and_a_depfile(self):
        with tempfile.TemporaryDirectory() as out:
            depfile = os.path.join(out, "types.d")
            status = idlexgen.main(["--top", TOP, "--out", out, "--depfile", depfile,
                                    "idlex/gen/testdata/check.types"])
            self.assertEqual(0, status)
            golden = os.path.join(HERE, "golden", "check")
            self.assertEqual(read(os.path.join(golden, "types.h")),
                             read(os.path.join(out, "types.h")))
            target, inputs = read(depfile).split(":", 1)
            self.assertEqual(os.path.join(out, "types.h"), target)
            # The description, what it imports, and the generator itself.
            self.assertEqual(
                sorted([os.path.join(TOP, "idlex/gen/testdata/check.types"),
                        os.path.join(TOP, "idlex/jex/jex.types"),
                        os.path.join(TOP, "idlex/core/core.types"),
                        os.path.join(TOP, "idlex/gen/idlexgen.py")]),
                sorted(inputs.split()))


class Descriptions:
    """Writes descriptions into a temporary tree and generates them."""

    def __init__(self):
        self.dir = tempfile.TemporaryDirectory()
        self.top = self.dir.name

    def add(self, path, text):
        full = os.path.join(self.top, path)
        os.makedirs(os.path.dirname(full), exist_ok=True)
        with open(full, "w", encoding="utf-8") as f:
            f.write(textwrap.dedent(text).lstrip("\n"))

    def run(self, path):
        return idlexgen.run(self.top, path)

    def close(self):
        self.dir.cleanup()


BASE = """
package out/base
data x.Root Root v0 root
  tag string 2
fault x.Trouble Trouble v0 base=x.Root root
"""


class TreeTest(unittest.TestCase):
    """A temporary tree holding the base package."""

    def setUp(self):
        self.tree = Descriptions()
        self.tree.add("base.types", BASE)

    def tearDown(self):
        self.tree.close()


class RefusalTest(TreeTest):
    def refusal(self, text):
        self.tree.add("bad.types", text)
        with self.assertRaises(idlexgen.DescriptionError) as caught:
            self.tree.run("bad.types")
        return str(caught.exception)

    def test_bad_descriptions_are_refused_with_their_line(self):
        cases = [
            ("unknown property type",
             """
             package out/bad
             data x.A A v0
               p x.Nowhere 0
             """, "bad.types:3: unknown type x.Nowhere"),
            ("unknown base",
             """
             package out/bad
             data x.A A v0 base=x.Nowhere
             """, "bad.types:2: unknown type x.Nowhere"),
            ("base cycle",
             """
             package out/bad
             data x.A A v0 base=x.B
             data x.B B v0 base=x.A
             """, "bad.types:2: base cycle x.A -> x.B -> x.A"),
            ("a type that is its own base",
             """
             package out/bad
             data x.A A v0 base=x.A
             """, "bad.types:2: base cycle x.A -> x.A"),
            ("one wire name twice in a version",
             """
             package out/bad
             data x.A Same v1
             data x.B Same v1
             """, "bad.types:3: wire name Same of version v1 is already taken by x.A"),
            ("a wire name an imported package uses",
             """
             package out/bad
             import base.types
             data x.A Root v0
             """, "bad.types:3: wire name Root of version v0 is already taken by x.Root"),
            ("flag bit 3",
             """
             package out/bad
             data x.A A v0
               p string 8
             """, "bad.types:3: flags 8 set bits outside the flag table (allowed: 0x237)"),
            ("flag bits 6 and 10",
             """
             package out/bad
             data x.A A v0
               p string 0x440
             """, "bad.types:3: flags 0x440 set bits outside the flag table (allowed: 0x237)"),
            ("flags that are no number",
             """
             package out/bad
             data x.A A v0
               p string optional
             """, "bad.types:3: flags 'optional' are no number"),
            ("a base declared after its type",
             """
             package out/bad
             data x.B B v0 base=x.A
             data x.A A v0
             """, "bad.types:2: base x.A must be declared before x.B"),
            ("a fault without base",
             """
             package out/bad
             fault x.F F v0
             """, "bad.types:2: fault x.F needs a base"),
            ("a fault on a data type",
             """
             package out/bad
             data x.A A v0
             fault x.F F v0 base=x.A
             """, "bad.types:3: base x.A of a fault is no fault"),
            ("a managed property that may be written",
             """
             package out/bad
             managed x.M M v0
               name string 0
             """, "bad.types:3: property name of the managed type x.M is not read-only "
                  "(F_READONLY)"),
            ("a task method whose wire name lacks the suffix",
             """
             package out/bad
             managed x.M M v0
               method run Run task
             """, "bad.types:3: the task method run has a wire name without \"_Task\""),
            ("a task wire name on a method that is no task",
             """
             package out/bad
             managed x.M M v0
               method run Run_Task
             """, "bad.types:3: the wire name Run_Task ends in \"_Task\" but run is no task"),
            ("a parameter before any method",
             """
             package out/bad
             managed x.M M v0
                 p string 0
             """, "bad.types:3: a parameter belongs to no method"),
            ("a fault that is no fault",
             """
             package out/bad
             data x.A A v0
             managed x.M M v0
               method run Run faults=x.A
             """, "bad.types:4: x.A is no known fault"),
            ("a version parent outside the list",
             """
             package out/bad
             version v1 parents=v0
             """, "bad.types:2: parent v0 is not in the version list"),
            ("a class known only by its name",
             """
             package out/bad
             refer data x.Far Far v0
             data x.A A v0
               far x.Far 2
             """, "bad.types:4: x.Far is only referred to; its class is unknown here "
                  "(import its package)"),
            ("a base known only by its name",
             """
             package out/bad
             refer data x.Far Far v0
             data x.A A v0 base=x.Far
             """, "bad.types:3: base x.Far is only referred to; its class is unknown here "
                  "(import its package)"),
            ("an accessor every data object has",
             """
             package out/bad
             data x.A A v0
               type string 0
             """, "bad.types:3: the accessor GetType of x.A.type would hide an operation of "
                  "every data object (name it with accessor=)"),
            ("an accessor named as every data object's",
             """
             package out/bad
             data x.A A v0
               kind string 0 accessor=DataType
             """, "bad.types:3: the accessor GetDataType of x.A.kind would hide an operation "
                  "of every data object (name it with accessor=)"),
            ("an accessor named as another property's",
             """
             package out/bad
             data x.A A v0
               type string 0 accessor=Kind
               kind string 0
             """, "bad.types:4: the accessor GetKind of x.A.kind is taken by another "
                  "property"),
            ("an accessor that is no class-member name",
             """
             package out/bad
             data x.A A v0
               type string 0 accessor=volume-type
             """, "bad.types:3: accessor 'volume-type' is no name that starts with a capital "
                  "letter"),
            ("a type declared twice",
             """
             package out/bad
             data x.A A v0
             data x.A A2 v0
             """, "bad.types:3: type x.A is declared twice"),
            ("an imported type declared again",
             """
             package out/bad
             import base.types
             data x.Root Root2 v0
             """, "bad.types:3: type x.Root is already declared by base.types"),
            ("a property twice",
             """
             package out/bad
             data x.A A v0
               p string 0
               p int 0
             """, "bad.types:4: property p is declared twice"),
            ("a property outside a type",
             """
             package out/bad
               p string 0
             """, "bad.types:2: an indented line belongs to no type"),
            ("no package",
             """
             data x.A A v0
             """, "bad.types:1: the description names no package"),
            ("an unknown option",
             """
             package out/bad
             data x.A A v0 bass=x.B
             """, "bad.types:2: unknown option 'bass'"),
            ("an enumeration without values",
             """
             package out/bad
             enum x.E E v0
             """, "bad.types:2: enumeration x.E has no values"),
            ("a missing import",
             """
             package out/bad
             import nowhere.types
             """, "nowhere.types: cannot read: No such file or directory"),
        ]
        for title, text, message in cases:
            with self.subTest(title):
                self.assertEqual(message, self.refusal(text))

    def test_the_command_reports_a_refusal_and_fails(self):
        self.tree.add("bad.types", "package out/bad\ndata x.A A v0 base=x.Z\n")
        with tempfile.TemporaryDirectory() as out:
            stderr = sys.stderr
            try:
                import io
                sys.stderr = io.StringIO()
                status = idlexgen.main(["--top", self.tree.top, "--out", out, "bad.types"])
                reported = sys.stderr.getvalue()
            finally:
                sys.stderr = stderr
            self.assertEqual(1, status)
            self.assertEqual("bad.types:2: unknown type x.Z\n", reported)
            self.assertEqual([], os.listdir(out))


class VersionListTest(unittest.TestCase):
    """The included sets the registrars add, from the packages' direct-parent
    tables: one AddVersionParent call per included version."""

    def included(self, description):
        package = idlexgen.parse(TOP, description)
        idlexgen.resolve(package)
        return idlexgen.version_list(package)[1]

    def test_each_package_includes_what_its_parents_reach(self):
        for description, calls in (("idlex/jex/jex.types", 209),
                                   ("idlex/core/core.types", 24),
                                   ("idlex/reflect/reflect.types", 10),
                                   ("idlex/gen/testdata/check.types", 209)):
            with self.subTest(description=description):
                included = self.included(description)
                self.assertEqual(calls, sum(len(s) for s in included.values()))
        api = self.included("idlex/jex/jex.types")
        self.assertEqual(["idlex.query.version.version1", "idlex.version.version0",
                          "jex.version.version1"], api["jex.version.version1"])
        self.assertEqual(["idlex.query.version.version1", "idlex.query.version.version2",
                          "idlex.version.version0", "idlex.version.version1",
                          "jex.version.merow", "jex.version.policy"] +
                         [f"jex.version.version{n}" for n in range(1, 6)],
                         api["jex.version.policy"])
        everything = [v for v in api if v != "jex.version.sibel"]
        self.assertEqual(sorted(everything), sorted(api["jex.version.dev"]))
        self.assertNotIn("idlex.query.version.version3", api["jex.version.version5"])
        self.assertNotIn("idlex.reflect.version.version1", api["jex.version.version6"])
        self.assertIn("idlex.reflect.version.version1", api["jex.version.version7"])


class ShapeTest(TreeTest):
    def generate(self, text):
        self.tree.add("pkg.types", text)
        header, source, _ = self.tree.run("pkg.types")
        return header, source

    def test_namespaces_follow_the_longest_mapped_prefix(self):
        header, _ = self.generate("""
            package out/pkg
            namespace a Alpha
            namespace a.b Alpha::Beta
            data a.b.c.One One v0
            data a.d.Two Two v0
            data e.f.Three Three v0
            """)
        self.assertIn("namespace Alpha::Beta::C {", header)
        self.assertIn("namespace Alpha::D {", header)
        self.assertIn("namespace E::F {", header)

    def test_capitalized_components_are_nested_classes(self):
        header, source = self.generate("""
            package out/pkg
            data p.Manager.Info Info v0
            enum p.Manager.Kind Kind v0
              first
            """)
        self.assertIn("class Manager {\npublic:\n   class Info;\n", header)
        self.assertIn('static constexpr const char* KIND_FIRST = "first";', header)
        self.assertIn("class Manager::Info : public Morvik::DataObject {", header)
        self.assertIn("Manager::Info::Info() = default;", source)
        self.assertIn("   Manager::KIND_FIRST,\n", source)

    def test_the_all_fields_constructor_leaves_the_roots_out(self):
        header, source = self.generate("""
            package out/pkg
            import base.types
            data x.Mid Mid v0 base=x.Root
              one int 0
              class string 2
            data x.Leaf Leaf v0 base=x.Mid
              two x.Mid 2
            fault x.Bad Bad v0 base=x.Trouble
              why string 0
            """)
        self.assertIn("   Leaf(int one, const Morvik::Optional<std::string>& class_, X::Mid* two);",
                      header)
        self.assertIn("   : X::Mid(one, class_),\n", source)
        self.assertIn("   explicit Bad(const std::string& why);", header)
        self.assertIn("      explicit Exception(const std::string& why);", header)
        # A root has no such constructor, and the base of a root fault is its own.
        self.assertNotIn("Root(", header)

    def test_records_end_with_the_terminator(self):
        _, source = self.generate("""
            package out/pkg
            data x.A A v0
              p string 512 priv=System.View msgid=
              q x.A 3 version=v1
            """)
        self.assertIn('{"p", "System.View", "", &Morvik::gStringTypeInfo, 512, "v0"},', source)
        self.assertIn('{"q", nullptr, nullptr, &X::gXATypeInfo, 3, "v1"},', source)
        self.assertIn("{nullptr, nullptr, nullptr, nullptr, 0xFFFFFFFF, nullptr},", source)

    def test_method_tables_end_with_the_terminator(self):
        _, source = self.generate("""
            package out/pkg
            managed x.M M v0
              method run Run
                p string 0
            """)
        self.assertIn("   {nullptr, nullptr, nullptr, 0xFFFFFFFF, nullptr},", source)
        self.assertIn("   {nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, "
                      "0xFFFFFFFF, nullptr,\n    nullptr, nullptr, 0, 0, nullptr},", source)

    def test_a_named_accessor_keeps_the_property_and_wire_name(self):
        header, source = self.generate("""
            package out/pkg
            data x.Volume Volume v0
              type string 0 accessor=VolumeType
            """)
        self.assertIn("   const std::string& GetVolumeType() const", header)
        self.assertIn("   void SetVolumeType(const std::string& type);", header)
        self.assertNotIn("GetType() const {", header)
        self.assertIn('{"type", nullptr, nullptr, &Morvik::gStringTypeInfo, 0, "v0"},', source)

    def test_a_type_without_properties_still_has_every_callback(self):
        _, source = self.generate("""
            package out/pkg
            data x.Empty Empty v0
            """)
        for callback in ("static void Get(Morvik::DataObject* obj, int32_t, void*) {",
                         "static void Set(Morvik::DataObject* obj, int32_t, const void*) {",
                         "static bool IsSet(Morvik::DataObject* obj, int32_t) {",
                         "static void Reset(Morvik::DataObject* obj, int32_t) {"):
            self.assertIn(callback, source)
        self.assertIn("EmptyCallbacks::Get, EmptyCallbacks::Set, EmptyCallbacks::IsSet, "
                      "EmptyCallbacks::Reset,", source)

    def test_a_secret_text_argument_goes_into_a_box_that_wipes_it(self):
        _, source = self.generate("""
            package out/pkg
            managed x.Sessions Sessions v0
              method login Login
                userName string 0
                password string 512
                token string 514
            """)
        self.assertIn("   args[0] = new Morvik::Primitive<std::string>(userName);", source)
        self.assertIn("   args[1] = new Morvik::SecretText(password);", source)
        self.assertIn("   args[2] = Morvik::BoxSecretOptional(token);", source)


if __name__ == "__main__":
    unittest.main()
