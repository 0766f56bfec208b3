# Types of the Add_strategy_Zorvex module. Importing it registers the strategy in the host's web
# interface (index.html and scripts.js in `base_path`); its functions edit text files line by line.

import os as os
import sys as sys
from collections.abc import Sequence

# The interface fragments: menu entry, settings block, call and definition of the page function.
code1: str
code2: str
code3: str
code4: str

# Folder of the host's interface files: sys._MEIPASS in a frozen bundle, else this module's folder.
base_path: str
file_path_html: str
file_path_js: str

# Insert `code_to_add` after the first line that contains `target_line`; they print what went wrong.
def add_code_after_line(file_path: str, code_to_add: str, target_line: str) -> None: ...
def add_code_after_two_lines(file_path: str, code_to_add: str, target_line: str) -> None: ...
def add_code_after_three_lines(file_path: str, code_to_add: str, target_line: str) -> None: ...

# Remove the blocks that begin at a line containing any of `start_markers`.
def delete_blocks_from_html_file(file_path: str, start_markers: Sequence[str]) -> None: ...
def delete_blocks_from_js_file(file_path: str, start_markers: Sequence[str]) -> None: ...
