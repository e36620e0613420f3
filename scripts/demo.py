"""What velmora can do so far."""
import velmora

print(f"velmora {velmora.__version__}")
