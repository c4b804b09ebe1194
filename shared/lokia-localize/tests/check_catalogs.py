#!/usr/bin/env python3
"""Consistency check of the three built-in catalogs against one another.

Reads es-PE.ftl, qu-PE.ftl and en-US.ftl (default: ../catalogos next to this
script, or the folder given as the only argument) and checks that they define
the same identifiers in the same order, each once, with the same placeholder
set per message, that every value is non-empty, that the families composed at
run time are complete, and that the one plural selector uses valid CLDR
categories. Exits 1 and lists the problems when any is found.
"""
import os
import re
import sys

LOCALES = ('es-PE', 'qu-PE', 'en-US')

ID = re.compile(r'^((?:pelmo|keldo)-[a-z0-9]+(?:-[a-z0-9]+)*) =(.*)$')
PLACEHOLDER = re.compile(r'\{\s*\$([A-Za-z][A-Za-z0-9_-]*)')
VARIANT = re.compile(r'^\s*\*?\[([^\]]+)\]')

# Identifiers that code builds from a prefix and a word: every word must exist.
COMPOSED = {
    'pelmo-state-': ('draft', 'review', 'approved', 'published', 'archived'),
    'pelmo-role-': ('author', 'editor', 'admin'),
    'pelmo-order-': ('new', 'paid', 'shipped', 'cancelled'),
    'pelmo-help-flag-': ('help', 'version'),
}

# CLDR cardinal categories each language has.
PLURAL_CATEGORIES = {
    'es-PE': {'one', 'many', 'other'},
    'qu-PE': {'other'},
    'en-US': {'one', 'other'},
}


def read_catalog(path):
    """Returns [(id, value text)] in file order; continuation lines joined."""
    entries = []
    problems = []
    with open(path, encoding='utf-8') as f:
        lines = f.read().split('\n')
    current = None
    for number, line in enumerate(lines, 1):
        match = ID.match(line)
        if match:
            current = [match.group(1), match.group(2).strip()]
            entries.append(current)
        elif line.strip() == '':
            continue
        elif current is not None and line.startswith(' '):
            current[1] += '\n' + line.strip()
        elif line.startswith('#'):
            current = None
        else:
            problems.append(f'{os.path.basename(path)}:{number}: not a message, '
                            f'comment or continuation: {line!r}')
            current = None
    return entries, problems


def check(folder):
    problems = []
    catalogs = {}
    for locale in LOCALES:
        path = os.path.join(folder, locale + '.ftl')
        entries, read_problems = read_catalog(path)
        problems += read_problems
        seen = set()
        for ident, value in entries:
            if ident in seen:
                problems.append(f'{locale}: {ident} defined twice')
            seen.add(ident)
            if not value:
                problems.append(f'{locale}: {ident} has no value')
        catalogs[locale] = entries

    reference = [ident for ident, _ in catalogs[LOCALES[0]]]
    for locale in LOCALES[1:]:
        order = [ident for ident, _ in catalogs[locale]]
        if order != reference:
            missing = sorted(set(reference) - set(order))
            extra = sorted(set(order) - set(reference))
            first = next((i for i, (a, b) in enumerate(zip(reference, order)) if a != b),
                         min(len(reference), len(order)))
            problems.append(f'{locale}: identifiers differ from {LOCALES[0]}: '
                            f'missing {missing[:5]}, extra {extra[:5]}, '
                            f'first difference at position {first}')

    values = {locale: dict(entries) for locale, entries in catalogs.items()}
    for ident in reference:
        sets = {locale: set(PLACEHOLDER.findall(values[locale].get(ident, '')))
                for locale in LOCALES}
        if len({frozenset(s) for s in sets.values()}) > 1:
            problems.append(f'{ident}: placeholders differ: '
                            + ', '.join(f'{l} {sorted(s)}' for l, s in sets.items()))
        for locale in LOCALES:
            value = values[locale].get(ident, '')
            if '->' in value:
                keys = [m.group(1).strip() for line in value.split('\n')
                        if (m := VARIANT.match(line))]
                wrong = [k for k in keys if k not in PLURAL_CATEGORIES[locale]]
                if wrong or not any(line.lstrip().startswith('*[')
                                    for line in value.split('\n')):
                    problems.append(f'{locale}: {ident}: bad variants {keys}')

    for prefix, words in COMPOSED.items():
        for word in words:
            for locale in LOCALES:
                if prefix + word not in values[locale]:
                    problems.append(f'{locale}: composed family incomplete: {prefix}{word}')
    return problems


def main():
    here = os.path.dirname(os.path.abspath(__file__))
    folder = sys.argv[1] if len(sys.argv) > 1 else os.path.join(here, '..', 'catalogos')
    problems = check(folder)
    for problem in problems:
        print(problem)
    if problems:
        print(f'{len(problems)} problems')
        return 1
    print('catalogs consistent')
    return 0


if __name__ == '__main__':
    sys.exit(main())
