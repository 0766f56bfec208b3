// The fragments as they land in the host's files. code2 leaves "Zorvex_dozens_options" open and
// code4 leaves its last `if` block, its listener and the function open: the host lines that the
// insert functions repeat after them close those.
#include "installer/fragments.hpp"

namespace installer {

// Written line by line, not as raw strings, so the text stays exact whatever line ends a
// checkout gives the source. One source line per fragment line, however long, so that each
// line of the page can be read (and searched for) as it stands.
// clang-format off

// Follows the "Silver Lattice" entry of the strategy menu, on a line of its own.
const char kCode1[] = "\n                                            <option value=\"Zorvex\">Raise the Zorvex</option>\n";

const char kCode2[] =
    "\n"
    "                                    <div id=\"Zorvex_dozen_bet_container\" class=\"hidden\">\n"
    "                                        <select id=\"Zorvex_dozen_bet\" name=\"Zorvex_dozen_bet\">\n"
    "                                            <option value=\"\" disabled selected>Betting dozens option:</option>\n"
    "                                            <option value=\"Zorvex FTW + Fathest Dozen\">F.T.W. and chase the loser dozen</option>\n"
    "                                            <option value=\"Zorvex Static Dozen\">Static Dozens</option>\n"
    "                                        </select>\n"
    "                                    </div>\n"
    "\n"
    "                                    <div id=\"Zorvex_dozens_options\" class=\"input-row hidden\">\n"
    "                                        <div id=\"Zorvex_first_dozen_bet_container\">\n"
    "                                            <input type=\"number\" id=\"Zorvex_first_dozen_bet\" name=\"Zorvex_first_dozen_bet\" placeholder=\"Select a dozen\" min=\"1\" max=\"3\">\n"
    "                                        </div>\n"
    "                                        <div id=\"Zorvex_second_dozen_bet_container\">\n"
    "                                            <input type=\"number\" id=\"Zorvex_second_dozen_bet\" name=\"Zorvex_second_dozen_bet\" placeholder=\"Select another dozen\" min=\"1\" max=\"3\">\n"
    "                                        </div>\n";

const char kCode3[] = "\ntoggleZorvexOptions();\n";

const char kCode4[] =
    "\n"
    "function toggleZorvexOptions() {\n"
    "    const strategyDropdown = document.getElementById(\"option_menu_strategy\");\n"
    "    const ZorvexDozenOptions = document.getElementById(\"Zorvex_dozen_bet_container\");\n"
    "    const ZorvexDozens = document.getElementById(\"Zorvex_dozen_bet\");\n"
    "    const ZorvexDozensContainer = document.getElementById(\"Zorvex_dozens_options\");\n"
    "    const ZorvexFirstDozenInput = document.getElementById(\"Zorvex_first_dozen_bet\");\n"
    "    const ZorvexSecondDozenInput = document.getElementById(\"Zorvex_second_dozen_bet\");\n"
    "\n"
    "    // VALIDATION\n"
    "    function validateDozens() {\n"
    "        if (ZorvexFirstDozenInput.value === ZorvexSecondDozenInput.value) {\n"
    "            ZorvexSecondDozenInput.setCustomValidity(\"The second choice must be different from the first one!\");\n"
    "        } else {\n"
    "            ZorvexSecondDozenInput.setCustomValidity(\"\");\n"
    "        }\n"
    "    }\n"
    "    ZorvexFirstDozenInput.addEventListener(\"change\", validateDozens);\n"
    "    ZorvexSecondDozenInput.addEventListener(\"change\", validateDozens);\n"
    "\n"
    "    // MAIN STRATEGY CHANGE\n"
    "    strategyDropdown.addEventListener(\"change\", function () {\n"
    "        const isLD = strategyDropdown.value === \"Zorvex\";\n"
    "        ZorvexDozenOptions.classList.toggle(\"hidden\", !isLD);\n"
    "        if (!isLD) {\n"
    "            // Reset state\n"
    "            ZorvexDozens.selectedIndex = 0;\n"
    "            ZorvexDozensContainer.classList.add(\"hidden\");\n"
    "            ZorvexFirstDozenInput.value = \"\";\n"
    "            ZorvexSecondDozenInput.value = \"\";\n"
    "            ZorvexFirstDozenInput.removeAttribute(\"required\");\n"
    "            ZorvexSecondDozenInput.removeAttribute(\"required\");\n"
    "            ZorvexFirstDozenInput.setCustomValidity(\"\");\n"
    "            ZorvexSecondDozenInput.setCustomValidity(\"\");\n"
    "        }\n"
    "    });\n"
    "\n"
    "    // DOZENS SELECTION CHANGE\n"
    "    ZorvexDozens.addEventListener(\"change\", function () {\n"
    "        const isStaticDozen = ZorvexDozens.value === \"Zorvex Static Dozen\";\n"
    "        ZorvexDozensContainer.classList.toggle(\"hidden\", !isStaticDozen);\n"
    "        ZorvexFirstDozenInput.required = isStaticDozen;\n"
    "        ZorvexSecondDozenInput.required = isStaticDozen;\n"
    "        if (!isStaticDozen) {\n"
    "            ZorvexFirstDozenInput.value = \"\";\n"
    "            ZorvexSecondDozenInput.value = \"\";\n"
    "            ZorvexSecondDozenInput.setCustomValidity(\"\");\n";

// clang-format on

}  // namespace installer
