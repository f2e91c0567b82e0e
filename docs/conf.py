"""Sphinx configuration of vexa's documentation: the API reference from the
numpydoc docstrings, the user guide, and the gallery, whose examples run at
every build (sphinx-gallery)."""

import vexa

project = "vexa"
author = "the vexa developers"
release = version = vexa.__version__

extensions = [
    "sphinx.ext.autodoc",
    "sphinx.ext.mathjax",
    "numpydoc",
    "sphinx_gallery.gen_gallery",
    "myst_parser",
]
# The details and measurements are Markdown (myst).
source_suffix = {".rst": "restructuredtext", ".md": "markdown"}

# The classes' options are their constructor's keywords, listed once in the
# class docstring; the compiled members need no table of their own.
numpydoc_show_class_members = False
autodoc_typehints = "none"
autodoc_default_options = {"members": True, "inherited-members": False}

sphinx_gallery_conf = {
    "examples_dirs": "../examples/gallery",
    "gallery_dirs": "gallery",
    "filename_pattern": r"/plot_",
    "download_all_examples": False,
    "remove_config_comments": True,
}

exclude_patterns = ["_build"]
html_theme = "alabaster"
html_title = f"vexa {release}"


def _bars_are_text(app, what, name, obj, options, lines):
    """The docstrings write |f - f(t)| for a size, which reStructuredText
    would read as a substitution: escape the bars (outside ``literals``,
    where they are text already)."""

    def escaped(line):
        parts = line.split("``")
        return "``".join(p if i % 2 else p.replace("|", "\\|") for i, p in enumerate(parts))

    lines[:] = [escaped(line) for line in lines]


def setup(app):
    # (Before numpydoc, which connects at the default priority 500.)
    app.connect("autodoc-process-docstring", _bars_are_text, priority=400)
