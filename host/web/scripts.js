// Page logic of the strategy settings: each strategy shows its settings block while it is the
// chosen strategy, and hides and clears it when another one is chosen.

function toggleQuadrantsOptions() {
    const strategyDropdown = document.getElementById("option_menu_strategy");
    const quadrantsOptions = document.getElementById("quadrants_options_container");
    const quadrantsSelect = document.getElementById("quadrants_option");

    strategyDropdown.addEventListener("change", function () {
        const isQuadrants = strategyDropdown.value === "Quadrants";
        quadrantsOptions.classList.toggle("hidden", !isQuadrants);
        quadrantsSelect.required = isQuadrants;
        if (!isQuadrants) {
            quadrantsSelect.selectedIndex = 0;
        }
    });
}

function togglePinFavoriteNumberOptions() {
    const strategyDropdown = document.getElementById("option_menu_strategy");
    const pinFavoriteNumberContainer = document.getElementById("pinYourFavoriteNumber_center_container");
    const pinFavoriteNumberInput = document.getElementById("pinYourFavoriteNumber_center_input");

    strategyDropdown.addEventListener("change", function () {
        const isPinFavoriteNumber = strategyDropdown.value === "Pin Your Favorite Number";
        pinFavoriteNumberContainer.classList.toggle("hidden", !isPinFavoriteNumber);
        pinFavoriteNumberInput.required = isPinFavoriteNumber;
        if (!isPinFavoriteNumber) {
            pinFavoriteNumberInput.value = "";
        }
    });
}

function toggleSilverLatticeOptions() {
    const strategyDropdown = document.getElementById("option_menu_strategy");
    const latticeOptions = document.getElementById("silverLattice_options_container");
    const latticeLevel = document.getElementById("silverLattice_level");

    strategyDropdown.addEventListener("change", function () {
        const isSilverLattice = strategyDropdown.value === "Silver Lattice";
        latticeOptions.classList.toggle("hidden", !isSilverLattice);
        latticeLevel.required = isSilverLattice;
        if (!isSilverLattice) {
            latticeLevel.selectedIndex = 0;
        }
    });
}

// The server sends the browser back here with "?saved" once it has stored the settings.
function showSavedNotice() {
    const notice = document.getElementById("saved_notice");
    notice.classList.toggle("hidden", !new URLSearchParams(window.location.search).has("saved"));
}

// The script is deferred: the page is parsed when these run.
toggleQuadrantsOptions();
togglePinFavoriteNumberOptions();
toggleSilverLatticeOptions();
showSavedNotice();

// Set last: the page's own set-up ran to its end (a script that stops earlier leaves it unset).
document.documentElement.dataset.setUp = "done";
