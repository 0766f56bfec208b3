"""The host's live statistics window."""


class LiveGraph:
    def __init__(self, title, strategy, icon, initial_balance):
        self.title = title
        self.strategy = strategy
        self.icon = icon
        self.points = [(0, initial_balance)]

    def update_graph(self, strategy, spins, balances, bet_amount):
        self.points = list(zip(spins, balances))

    def keep_alive(self):
        pass

    def run(self):
        pass
