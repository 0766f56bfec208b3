"""The host application's main module. Strategy modules import it; they call nothing in it.

Its name is also the name of the host's data folder under APPDATA, where the web interface
writes the user's strategy settings (form_data.txt).
"""

APP_NAME = "Nimbora_Roulette"
