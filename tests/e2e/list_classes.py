"""Prints the test classes of an end-to-end file, one a line, read from its text (nothing is
imported or run): a class with test methods of its own or from a class of the same file.
tests/e2e/CMakeLists.txt makes each one a ctest entry, so that `ctest -R` picks a class."""

import ast
import sys


def test_classes(source):
    tree = ast.parse(source)
    classes = {node.name: node for node in tree.body if isinstance(node, ast.ClassDef)}

    def has_tests(node, seen=()):
        if any(isinstance(item, ast.FunctionDef) and item.name.startswith("test")
               for item in node.body):
            return True
        return any(isinstance(base, ast.Name) and base.id in classes and base.id not in seen
                   and has_tests(classes[base.id], seen + (node.name,)) for base in node.bases)

    return [name for name, node in classes.items() if has_tests(node)]


if __name__ == "__main__":
    with open(sys.argv[1], encoding="utf-8") as f:
        print("\n".join(test_classes(f.read())))
