def shared_steps():
    return None
